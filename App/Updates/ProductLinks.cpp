#include "App/Updates/ProductLinks.h"

#include "Platform/Core/Defaults.h"

namespace zephrilon::ProductLinks {

namespace {

QUrl page(const QString& key, const QString& fallback) {
    const QUrl url(Defaults::value(key, fallback).toString().trimmed(), QUrl::StrictMode);
    const bool web =
        url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    if (!url.isValid() || !web || url.host().isEmpty()) {
        return {};
    }
    return url;
}

}  // namespace

QUrl productPage() {
    return page(productPageKey, defaultProductPage);
}

QUrl downloadPage() {
    return page(downloadPageKey, defaultDownloadPage);
}

QString label(const QUrl& page) {
    QString path = page.path();
    if (path == QLatin1String("/")) {
        path.clear();
    }
    return page.host() + path;
}

}  // namespace zephrilon::ProductLinks
