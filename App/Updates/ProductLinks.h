#pragma once

#include <QString>
#include <QUrl>

// The product's two web pages, as settings: "productPage" (linked from the About window) and
// "downloadPage" (where a new version is got: the update-required sheet, "Check for Updates…").
// Both are empty by default, for this copy has no pages of its own; a page that is empty, or
// not an http or https address, counts as none, and its links are hidden.
namespace zephrilon::ProductLinks {

inline const QString productPageKey = QStringLiteral("productPage");
inline const QString downloadPageKey = QStringLiteral("downloadPage");
inline const QString defaultProductPage;
inline const QString defaultDownloadPage;

// The page, or an empty URL for none. Read from the settings at each call.
QUrl productPage();
QUrl downloadPage();
// An address as it is shown: without its scheme, the host name and the path ("example.org/app").
QString label(const QUrl& page);

}  // namespace zephrilon::ProductLinks
