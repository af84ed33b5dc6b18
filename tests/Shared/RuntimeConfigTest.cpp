/*
 * Tests the daemon's file locations and the runtime config file: renaming legacy files, paths
 * under the test home, JSON writing with sorted keys and private modes, strict decoding, dropping
 * a later drive with a repeated identifier, and finding a drive by identifier. The helpers read
 * and write raw bytes, and sampleConfig builds a two-drive config with non-ASCII and quoted text
 * so that escaping is exercised.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Platform/Core/DecodingError.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Config/RuntimeConfig.h"
#include "support/FileMode.h"
#include "support/TestHome.h"

using namespace zephrilon;

namespace {

// An ASSERT failure here returns only from this helper, not from the test, because gtest's fatal
// assertions leave the current function.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Gives empty bytes for a missing file, so a comparison fails instead of throwing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

RuntimeConfig sampleConfig() {
    RuntimeConfig config;
    config.endpoint = {51234, QStringLiteral("zephrilon"), QStringLiteral("tok-en_123")};
    config.drives = {
        {QStringLiteral("app.zephrilon.work"), QStringLiteral("Work"), QStringLiteral("work:"),
         QStringLiteral("drive")},
        {QStringLiteral("app.zephrilon.photos"), QStringLiteral("Ph\u00f6tos \"2024\""),
         QStringLiteral("photos:"), QStringLiteral("s3")},
    };
    return config;
}

}  // namespace

// A legacy file moves only if its new name is free: rclone.conf stays because drives.conf already
// exists, daemon.env becomes service.env, and no log file appears.
TEST(DaemonPaths, MigratesOnlyLegacyFilesWhoseCurrentNameIsFree) {
    const QString folder = DaemonPaths::supportFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + "/rclone.conf", "legacy config");
    writeFile(folder + "/drives.conf", "current config");
    writeFile(folder + "/daemon.env", "legacy env");

    DaemonPaths::migrateLegacyNames();

    EXPECT_EQ(readFile(folder + "/rclone.conf"), "legacy config");
    EXPECT_EQ(readFile(folder + "/drives.conf"), "current config");
    EXPECT_FALSE(QFileInfo::exists(folder + "/daemon.env"));
    EXPECT_EQ(readFile(DaemonPaths::environmentURL()), "legacy env");
    EXPECT_FALSE(QFileInfo::exists(folder + "/service.log"));
}

TEST(DaemonPaths, MigrationCreatesNothingWithoutASupportFolder) {
    // With no support folder, migration must not create one just to look for files.
    DaemonPaths::migrateLegacyNames();
    EXPECT_FALSE(QFileInfo::exists(DaemonPaths::supportFolder()));
}

TEST(DaemonPaths, LiveUnderHome) {
    const QString home = fixtures::TestHome::path();
    EXPECT_EQ(DaemonPaths::environmentURL(), home + "/.local/share/Zephrilon/service.env");
    EXPECT_EQ(DaemonPaths::rcloneConfigURL(), home + "/.local/share/Zephrilon/drives.conf");
    EXPECT_EQ(AppGroup::containerURL(), home + "/.local/share/ZQ4TW8KR2M.zephrilon");
}

TEST(RuntimeConfig, WritesSortedPrettyJsonThatReadsBackEqual) {
    const QString path = *RuntimeConfig::defaultURL();
    for (const RuntimeConfig& config :
         {sampleConfig(), RuntimeConfig{1, {8080, QStringLiteral("zephrilon"), {}}, {}}}) {
        config.write(path);
        EXPECT_EQ(RuntimeConfig::read(path), config);
    }
    sampleConfig().write(path);
    const QByteArray bytes = readFile(path);
    // indexOf finds the first occurrence, so each pair checks alphabetical key order: drives,
    // endpoint, version at the top; backend, displayName, domainIdentifier in a drive; port,
    // token, user in the endpoint.
    const auto position = [&](const char* key) { return bytes.indexOf(key); };
    EXPECT_LT(position("\"drives\""), position("\"endpoint\""));
    EXPECT_LT(position("\"endpoint\""), position("\"version\""));
    EXPECT_LT(position("\"backend\""), position("\"displayName\""));
    EXPECT_LT(position("\"displayName\""), position("\"domainIdentifier\""));
    EXPECT_LT(position("\"port\""), position("\"token\""));
    EXPECT_LT(position("\"token\""), position("\"user\""));
    // A newline shows the indented form was written, not compact JSON.
    EXPECT_TRUE(bytes.contains('\n'));
}

TEST(RuntimeConfig, WriteLeavesOwnerOnlyModeOverAnOpenFileAndAPrivateFolder) {
    const QString path = *RuntimeConfig::defaultURL();
    // The file already exists at 0644, so the write must narrow an existing file's mode, not only
    // set the mode on a new file.
    writeFile(path, "{}");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    sampleConfig().write(path);
    EXPECT_EQ(fixtures::fileMode(path), 0600);
    EXPECT_EQ(fixtures::fileMode(QFileInfo(path).path()), 0700);
}

TEST(RuntimeConfig, WriteIntoAMissingFolderThrows) {
    // write does not create a missing parent folder; it throws instead.
    EXPECT_ANY_THROW(sampleConfig().write(fixtures::TestHome::path() + "/missing/runtime.json"));
}

TEST(RuntimeConfig, DecodingRequiresEveryKeyWithItsTypeAndIgnoresExtras) {
    const QByteArray valid = R"({"version":1,"extra":true,
        "endpoint":{"port":53682,"user":"zephrilon","token":"t","more":[1]},
        "drives":[{"domainIdentifier":"app.zephrilon.a","displayName":"A","remote":"a:",
                   "backend":"drive","note":"x"}]})";
    // Unknown keys at the top level, in endpoint and in a drive are ignored, not rejected.
    const RuntimeConfig config = RuntimeConfig::decode(valid);
    EXPECT_EQ(config.endpoint.port, 53682);
    ASSERT_EQ(config.drives.size(), 1);
    EXPECT_EQ(config.drives[0].remote, "a:");

    // Each entry breaks one rule: a missing key, a wrong type, a port above 65535, a top level
    // that is not an object, or text that is not JSON. Each must throw DecodingError and never
    // fall back to defaults.
    const struct {
        const char* name;
        QByteArray json;
    } invalid[] = {
        {"no version", R"({"endpoint":{"port":1,"user":"u","token":"t"},"drives":[]})"},
        {"port as string",
         R"({"version":1,"endpoint":{"port":"1","user":"u","token":"t"},"drives":[]})"},
        {"port out of range",
         R"({"version":1,"endpoint":{"port":70000,"user":"u","token":"t"},"drives":[]})"},
        {"no token", R"({"version":1,"endpoint":{"port":1,"user":"u"},"drives":[]})"},
        {"drive without backend",
         R"({"version":1,"endpoint":{"port":1,"user":"u","token":"t"},
             "drives":[{"domainIdentifier":"d","displayName":"n","remote":"r:"}]})"},
        {"drives not an array",
         R"({"version":1,"endpoint":{"port":1,"user":"u","token":"t"},"drives":{}})"},
        {"not json", "version: 1"},
        {"array at the top", "[]"},
    };
    for (const auto& row : invalid) {
        EXPECT_THROW(RuntimeConfig::decode(row.json), DecodingError) << row.name;
    }
}

TEST(RuntimeConfig, ALaterDriveOfAListedIdentifierIsDropped) {
    // Wraps the drive objects in a fixed valid header and lists what survives as identifier=name,
    // in order.
    const auto decoded = [](const QByteArray& drives) {
        QStringList kept;
        const RuntimeConfig config = RuntimeConfig::decode(
            R"({"version":1,"endpoint":{"port":1,"user":"u","token":"t"},"drives":[)" + drives +
            "]}");
        for (const RuntimeConfig::Drive& drive : config.drives) {
            kept.append(drive.domainIdentifier + QLatin1Char('=') + drive.displayName);
        }
        return kept;
    };
    const auto drive = [](const char* identifier, const char* name) {
        return QByteArray(R"({"domainIdentifier":")") + identifier + R"(","displayName":")" + name +
               R"(","remote":"r:","backend":"alias"})";
    };
    // Identifiers are compared after Unicode normalization but keep their case: a composed and a
    // decomposed é collide and the first one wins, while a and A stay two drives.
    const struct {
        const char* name;
        QByteArray drives;
        QStringList kept;
    } cases[] = {
        {"distinct",
         drive("app.zephrilon.a", "A") + ',' + drive("app.zephrilon.b", "B"),
         {"app.zephrilon.a=A", "app.zephrilon.b=B"}},
        {"the same identifier twice",
         drive("app.zephrilon.a", "First") + ',' + drive("app.zephrilon.b", "B") + ',' +
             drive("app.zephrilon.a", "Second"),
         {"app.zephrilon.a=First", "app.zephrilon.b=B"}},
        {"the same identifier composed and decomposed",
         drive("app.zephrilon.caf\u00e9", "Composed") + ',' +
             drive("app.zephrilon.cafe\u0301", "Decomposed"),
         {QString::fromUtf8("app.zephrilon.caf\u00e9=Composed")}},
        {"identifiers differing in case",
         drive("app.zephrilon.a", "a") + ',' + drive("app.zephrilon.A", "A"),
         {"app.zephrilon.a=a", "app.zephrilon.A=A"}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(decoded(row.drives), row.kept) << row.name;
    }
}

// A missing file and a file missing required keys both read as nothing, while decode throws on the
// same content.
TEST(RuntimeConfig, ReadGivesNothingForMissingOrUndecodableFiles) {
    const QString path = *RuntimeConfig::defaultURL();
    EXPECT_EQ(RuntimeConfig::read(path), std::nullopt);
    writeFile(path, R"({"version":1})");
    EXPECT_EQ(RuntimeConfig::read(path), std::nullopt);
}

TEST(RuntimeConfig, BaseURLIsTheLoopbackPortWithNothingAfterIt) {
    RuntimeConfig::Endpoint endpoint{53682, "zephrilon", "t"};
    EXPECT_EQ(endpoint.baseURL().toString(), "http://127.0.0.1:53682");
}

// Lookup returns the first drive for an identifier, finds a decomposed stored identifier from a
// composed query, and is case-sensitive.
TEST(RuntimeConfig, DriveForDomainFindsTheFirstDriveOfAnIdentifier) {
    RuntimeConfig config;
    const auto drive = [](const QString& identifier, const QString& name) {
        return RuntimeConfig::Drive{identifier, name, name + ':', "local"};
    };
    const QString decomposed = QString::fromUtf8("app.zephrilon.cafe\u0301");
    config.drives = {drive("app.zephrilon.a", "first"), drive("app.zephrilon.b", "b"),
                     drive("app.zephrilon.a", "second"), drive(decomposed, "caf\u00e9")};

    struct Case {
        QString identifier;
        std::optional<QString> displayName;
    };
    const QList<Case> cases{
        {"app.zephrilon.a", "first"},
        {"app.zephrilon.b", "b"},
        {"app.zephrilon.A", std::nullopt},
        {"app.zephrilon.c", std::nullopt},
        {"", std::nullopt},
        {QString::fromUtf8("app.zephrilon.caf\u00e9"), QString::fromUtf8("caf\u00e9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        const auto found = config.drive(c.identifier);
        EXPECT_EQ(found ? std::optional<QString>(found->displayName) : std::nullopt, c.displayName);
    }
    // An empty config finds nothing.
    EXPECT_EQ(RuntimeConfig().drive("app.zephrilon.a"), std::nullopt);
}
