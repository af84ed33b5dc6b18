/*
 * Registers this object as the desktop URL handler for each scheme, and unregisters each scheme
 * again on destruction.
 */
#include "support/OpenedURLs.h"

#include <QDesktopServices>

namespace zephrilon::fixtures {

OpenedURLs::OpenedURLs(const QStringList& schemes) : schemes_(schemes) {
    for (const QString& scheme : schemes_) {
        // QDesktopServices invokes the handler's method by name, so "open" must stay a slot taking
        // a QUrl.
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

OpenedURLs::~OpenedURLs() {
    for (const QString& scheme : std::as_const(schemes_)) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

}  // namespace zephrilon::fixtures
