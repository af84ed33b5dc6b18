#include "App/Shell/Shell.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "App/Accounts/Accounts.h"
#include "App/Agent/AgentViews.h"
#include "App/Canvas/Canvas.h"
#include "App/Updates/Updates.h"
#include "Platform/Core/Logging.h"

// Generated with the module; naming it keeps the module's types in the program.
void qml_register_types_Zephrilon_Shell();

namespace zephrilon::Shell {

void install(QQmlEngine& engine) {
    [[maybe_unused]] volatile auto registerTypes = &qml_register_types_Zephrilon_Shell;
    // The sheets of other modules the canvas presents, and the design module under all.
    Accounts::install(engine);
    Canvas::install(engine);
    Updates::install(engine);
    AgentViews::install(engine);
}

QQuickWindow* makeWindow(QQmlEngine& engine, const QString& type, const QVariantMap& properties) {
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import Zephrilon.Shell\n%1 {}\n").arg(type).toUtf8(),
                      QUrl(QStringLiteral("qrc:/zephrilon/shell/%1.qml").arg(type)));
    QObject* made = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
        qCCritical(lcModel, "cannot make the %s: %s", qUtf8Printable(type),
                   qUtf8Printable(component.errorString()));
        delete made;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    return window;
}

}  // namespace zephrilon::Shell
