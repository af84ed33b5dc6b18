#include "App/Design/Design.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include "App/Design/ButtonKeys.h"
#include "App/Design/Theme.h"
#include "Platform/Desktop/Symbol.h"

// Generated with the module. Its file also announces the module to QML, which registers the
// types on the first import; naming the function here keeps that file in the program.
void qml_register_types_Zephrilon_Design();

namespace zephrilon::Design {

namespace {

void highlightInAccent() {
    QPalette palette = QGuiApplication::palette();
    if (palette.color(QPalette::Active, QPalette::Highlight) == Theme::accent()) {
        return;
    }
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, Theme::accent());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    QGuiApplication::setPalette(palette);
}

}  // namespace

void install(QQmlEngine& engine) {
    highlightInAccent();
    ButtonKeys::install();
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
