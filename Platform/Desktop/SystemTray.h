#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace zephrilon {

// The app's icon in the desktop's system tray (a StatusNotifierItem where the desktop has a
// watcher, else the X11 tray). Desktops without a tray, and the offscreen platform, have none:
// check isAvailable() before making one.
class SystemTray : public QObject {
    Q_OBJECT
public:
    static bool isAvailable();

    explicit SystemTray(QObject* parent = nullptr);
    ~SystemTray() override;

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);
    // The menu of a secondary click; the caller keeps it alive.
    void setMenu(QMenu* menu);
    void show();

    // Where the icon stands on screen; empty when the tray does not tell.
    QRect geometry() const;

signals:
    // A primary click on the icon.
    void clicked();

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace zephrilon
