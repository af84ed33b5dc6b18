/*
 * Reads the host program's dynamic section with readelf -d and checks that it needs the Qt core
 * and FUSE libraries but no keychain, D-Bus or Qt GUI library.
 */
#include <gtest/gtest.h>
#include <QFileInfo>

#include "HostTesting.h"
#include "Platform/FileProvider/FileProviderHost.h"

using namespace zephrilon;
using namespace zephrilon::testing;

// The host runs beside the user's files all the time: it links nothing of the desktop.
TEST(HostProgram, LinksNoKeychainDBusOrGui) {
    const QString program = FileProviderHost::programPath();
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    const CommandResult dynamic =
        runCommand(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.errors.toStdString();
    QStringList needed;
    for (const QByteArray& line : dynamic.output.split('\n')) {
        if (line.contains("(NEEDED)")) {
            // readelf shows each needed library as "Shared library: [name]", so the text after '['
            // minus its last character, the ']', is the name: "[libfuse3.so.3]" gives
            // "libfuse3.so.3".
            needed.append(QString::fromUtf8(line.mid(line.indexOf('[') + 1)).chopped(1));
        }
    }
    EXPECT_TRUE(needed.contains(QStringLiteral("libQt6Core.so.6")))
        << needed.join(' ').toStdString();
    EXPECT_TRUE(needed.contains(QStringLiteral("libfuse3.so.3"))) << needed.join(' ').toStdString();
    // Each check matches a substring, so a versioned name such as libQt6DBus.so.6 is caught too.
    for (const QString& library : needed) {
        EXPECT_FALSE(library.contains(QStringLiteral("keychain"), Qt::CaseInsensitive))
            << library.toStdString();
        EXPECT_FALSE(library.contains(QStringLiteral("Qt6DBus"))) << library.toStdString();
        EXPECT_FALSE(library.contains(QStringLiteral("Qt6Gui"))) << library.toStdString();
        EXPECT_FALSE(library.contains(QStringLiteral("libdbus"))) << library.toStdString();
    }
}
