/*
 * Supplies the About window's QML properties. Most are constant: the product page is read once at
 * construction, and whether an update check exists is decided by the update service's endpoint at
 * that moment. Only showingNotices changes, and it signals on each real change.
 */
#include "App/Updates/AboutViewModel.h"

#include <QFile>

#include "App/Updates/ProductLinks.h"
#include "App/Updates/UpdateService.h"
#include "App/Updates/Updates.h"
#include "Platform/Core/BundleInfo.h"
#include "Platform/Desktop/Workspace.h"

namespace zephrilon {

AboutViewModel::AboutViewModel(const UpdateService& updates, QObject* parent)
    : QObject(parent),
      productPage_(ProductLinks::productPage()),
      checksForUpdates_(updates.endpoint().has_value()) {}

QUrl AboutViewModel::iconSource() {
    // Prefixing "qrc" to the resource path turns it into a URL QML can load.
    return QUrl(QStringLiteral("qrc") + Updates::iconResource);
}

QString AboutViewModel::versionLine() {
    const QString zero = QStringLiteral("0");
    // With no version text in the bundle, the line reads "Version 0 (0)".
    return QStringLiteral("Version ") +
           BundleInfo::text(BundleInfo::shortVersionKey).value_or(zero) + QStringLiteral(" (") +
           BundleInfo::text(BundleInfo::buildNumberKey).value_or(zero) + u')';
}

QString AboutViewModel::statement() const {
    const QString connection = QStringLiteral(
        "Runs entirely on your computer. No account, and nothing of yours passing through anyone "
        "else \u2014 your files and credentials go straight from here to your own storage. ");
    if (!checksForUpdates_) {
        return connection + QStringLiteral(
                                "Nothing else leaves it: no update check is set up in this copy "
                                "of Zephrilon.");
    }
    return connection + QStringLiteral(
                            "The one thing it sends is an update check, carrying a random "
                            "identifier used only to count installations, which you can switch "
                            "off.");
}

QString AboutViewModel::notices() {
    QFile file(QStringLiteral(":/qt/qml/Zephrilon/Updates/LegalNotices.txt"));
    // An unreadable resource gives an empty text rather than an error.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString AboutViewModel::productPageLabel() const {
    return ProductLinks::label(productPage_);
}

void AboutViewModel::setShowingNotices(bool showing) {
    // Emitting only when the value changes keeps QML bindings that write the property back from
    // looping.
    if (showingNotices_ != showing) {
        showingNotices_ = showing;
        emit showingNoticesChanged();
    }
}

void AboutViewModel::openProductPage() const {
    // Without a product page this does nothing, matching hasProductPage() being false.
    if (!productPage_.isEmpty()) {
        Workspace::open(productPage_);
    }
}

}  // namespace zephrilon
