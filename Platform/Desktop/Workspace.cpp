/*
 * Hands URLs to the desktop's handlers and asks the file manager, over the session D-Bus, to show
 * a file. When the file manager does not answer, it opens the file's folder instead. revealFile()
 * returns before the bus answers, and that fallback runs later from the reply handler.
 */
#include "Platform/Desktop/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

#include "Platform/Core/Logging.h"

namespace zephrilon::Workspace {

namespace {

void openFolderOf(const QString& path) {
    // absolutePath is the folder that contains the path, so a folder path "/a/b" opens "/a".
    open(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

bool open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void revealFile(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the startup id is sent empty.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The watcher has no parent and is deleted by the handler below once the reply arrives.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, path] {
        // Any error reply, including no service on the bus, opens the containing folder instead.
        if (watcher->isError()) {
            qCDebug(lcModel, "no file manager on the bus: %s",
                    qUtf8Printable(watcher->error().name()));
            openFolderOf(path);
        }
        watcher->deleteLater();
    });
}

bool openSettings(const QString& pane) {
    qCInfo(lcModel, "no settings page for %s on this desktop", qUtf8Printable(pane));
    return false;
}

}  // namespace zephrilon::Workspace
