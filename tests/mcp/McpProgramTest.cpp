/*
 * Reads the dynamic section of the built server with readelf, collects the name of every NEEDED
 * shared library, and checks that Qt Core and Qt Network are among them. It also checks that no
 * name contains any of the listed D-Bus, keychain, SQLite, QCoro, GUI or secret substrings.
 */
#include <gtest/gtest.h>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

TEST(McpProgram, LinksQtCoreAndNetworkButNoDesktopOrDatabaseLibrary) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-d"), QStringLiteral(ZEPHRILON_MCP_PROGRAM)});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    ASSERT_EQ(readelf.exitCode(), 0);
    QStringList needed;
    // Captures the library name between the square brackets of each NEEDED line.
    const QRegularExpression entry(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[(.+)\])"));
    for (const QString& line : QString::fromUtf8(readelf.readAllStandardOutput()).split('\n')) {
        if (const auto match = entry.match(line); match.hasMatch()) {
            needed.append(match.captured(1));
        }
    }
    EXPECT_TRUE(needed.contains(QStringLiteral("libQt6Core.so.6")))
        << needed.join(' ').toStdString();
    EXPECT_TRUE(needed.contains(QStringLiteral("libQt6Network.so.6")));
    for (const QString& library : needed) {
        // Matching is by substring and case-sensitive, which is why both spellings of several
        // names are listed.
        for (const char* unwanted : {"DBus", "dbus", "keychain", "Keychain", "sqlite", "SQLite",
                                     "QCoro", "Gui", "secret"}) {
            EXPECT_FALSE(library.contains(QLatin1String(unwanted))) << library.toStdString();
        }
    }
}
