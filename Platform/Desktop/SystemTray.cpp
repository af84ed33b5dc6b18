/*
 * Wraps one QSystemTrayIcon, owned through a unique_ptr and living as long as this object. Icon,
 * tooltip, menu, show and geometry calls go straight to it.
 */
#include "Platform/Desktop/SystemTray.h"

#include <QSystemTrayIcon>

namespace zephrilon {

bool SystemTray::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

SystemTray::SystemTray(QObject* parent)
    : QObject(parent), icon_(std::make_unique<QSystemTrayIcon>()) {
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Only a primary click becomes clicked(); context, double and middle clicks are
                // dropped here.
                if (reason == QSystemTrayIcon::Trigger) {
                    emit clicked();
                }
            });
}

SystemTray::~SystemTray() = default;

void SystemTray::setIcon(const QIcon& icon) {
    icon_->setIcon(icon);
}

void SystemTray::setToolTip(const QString& text) {
    icon_->setToolTip(text);
}

void SystemTray::setMenu(QMenu* menu) {
    icon_->setContextMenu(menu);
}

void SystemTray::show() {
    icon_->show();
}

QRect SystemTray::geometry() const {
    return icon_->geometry();
}

}  // namespace zephrilon
