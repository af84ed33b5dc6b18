#include "App/Design/Design.h"

#include <QQmlEngine>
#include <QQuickImageProvider>

#include "Platform/Desktop/Symbol.h"

// Generated with the module. Its file also announces the module to QML, which registers the
// types on the first import; naming the function here keeps that file in the program.
void qml_register_types_Zephrilon_Design();

namespace zephrilon::Design {

void install(QQmlEngine& engine) {
    [[maybe_unused]] volatile auto registerTypes = &qml_register_types_Zephrilon_Design;
    // Where the module's files lie among the program's resources.
    const QString modules = QStringLiteral("qrc:/qt/qml");
    if (!engine.importPathList().contains(modules)) {
        engine.addImportPath(modules);
    }
    if (!engine.imageProvider(QLatin1String(Symbol::providerName))) {
        engine.addImageProvider(QLatin1String(Symbol::providerName), Symbol::createImageProvider());
    }
}

}  // namespace zephrilon::Design
