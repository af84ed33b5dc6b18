#include "App/Design/ButtonKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace zephrilon::Design {

namespace {

// Whether the key event is Return or Enter for a push button that has the keyboard's ring.
bool pressesButton(QObject* target, const QKeyEvent& event) {
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) {
        return false;
    }
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    auto* item = qobject_cast<QQuickItem*>(target);
    return item && item->inherits("QQuickAbstractButton") && item->isEnabled() &&
           item->hasActiveFocus() && item->property("visualFocus").toBool() &&
           !item->property("checkable").toBool();
}

}  // namespace

void ButtonKeys::install() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application ||
        application->findChild<ButtonKeys*>(QString(), Qt::FindDirectChildrenOnly)) {
        return;
    }
    application->installEventFilter(new ButtonKeys(application));
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::ShortcutOverride) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!pressesButton(watched, key)) {
        return false;
    }
    // The button takes the key before any shortcut of its window does.
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // The button is pressed once on the key's first press; a held key repeats nothing, and
    // the release is the button's.
    if (type == QEvent::KeyPress && !key.isAutoRepeat()) {
        for (const QEvent::Type step : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent space(step, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(watched, &space);
        }
    }
    event->accept();
    return true;
}

}  // namespace zephrilon::Design
