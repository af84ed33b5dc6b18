/*
 * Small builders of Provider options and example lists for the account tests, together with the
 * support headers for QML scenes, visual items and opened URLs.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWindow>
#include <algorithm>

#include "Shared/Rclone/Provider.h"
#include "support/OpenedURLs.h"
#include "support/QmlScene.h"
#include "support/VisualItems.h"

namespace zephrilon::fixtures {

// An essential text option of this name.
inline Provider::Option option(const QString& name) {
    Provider::Option made;
    made.name = name;
    return made;
}

// `count` examples "v1", "v2"... with helps "Example 1", "Example 2"...
inline QList<Provider::Example> examples(int count) {
    QList<Provider::Example> made;
    for (int index = 1; index <= count; ++index) {
        // Numbering starts at 1, so a count of 3 gives v1 to v3, and a count of zero or less gives
        // an empty list.
        made.append({QStringLiteral("v%1").arg(index), QStringLiteral("Example %1").arg(index)});
    }
    return made;
}

// Gives the options' names in their order, repeated names included.
inline QStringList names(const QList<Provider::Option>& options) {
    QStringList listed;
    for (const Provider::Option& option : options) {
        listed.append(option.name);
    }
    return listed;
}

#include "support/OpenedURLs.h"
#include "support/QmlScene.h"
#include "support/VisualItems.h"
}  // namespace zephrilon::fixtures
