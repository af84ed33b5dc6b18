// The app's own settings files damaged while it was not running, then a start with the real
// app (this process), service, hosts and mounts: each file's bytes stay in place or are kept in
// a named copy beside it, the window names the file, and what could be read of it is kept.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "App/Agent/AgentFiles.h"
#include "App/Agent/AgentPermissions.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Defaults.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/DaemonPaths.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::readFile;
using fixtures::writeFile;

struct OwnFile {
    const char* name;
    std::function<QString()> path;
};

const OwnFile ownFiles[] = {
    {"agentPermissions", [] { return *AgentFiles::path(AgentPermissions::fileName); }},
    {"defaults", [] { return Defaults::fileURL(); }},
    {"driveSettings", [] { return DaemonPaths::rcloneConfigURL(); }},
    {"domainRegistry", [] { return FileProviderRegistry::registryPath(); }},
};

enum class Damage { zeros, cutShort, junk, folder };

struct Case {
    OwnFile file;
    Damage damage;
};

// Damages the file; what stood there before is returned (empty for a folder put in its place).
QByteArray damage(const QString& path, Damage how) {
    const QByteArray before = readFile(path);
    if (how == Damage::folder) {
        QFile::remove(path);
        EXPECT_TRUE(QDir().mkpath(path));
        return before;
    }
    const QByteArray after = how == Damage::zeros ? QByteArray(before.size(), '\0')
                             : how == Damage::cutShort
                                 ? before.left(before.size() / 2)
                                 : QByteArray("\x8f\x01junk{[ \xff\n\x02", 13);
    writeFile(path, after);
    return after;
}

// The copies kept beside the file at `path`.
QStringList copiesOf(const QString& path) {
    const QFileInfo file(path);
    return QDir(file.path())
        .entryList({file.fileName() + QStringLiteral(".damaged-*")},
                   QDir::AllEntries | QDir::Hidden, QDir::Name);
}

class OwnFilesFuse : public fixtures::InstalledDriveTest,
                     public testing::WithParamInterface<Case> {};

TEST_P(OwnFilesFuse, ADamagedFileIsKeptOrLeftAndNamedAndWhatReadsIsKept) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const QString domain = drive_.domainIdentifier;
    // A first run: the drive registered, and read access granted to assistants.
    ASSERT_NO_FATAL_FAILURE(launch());
    AgentPermissions granted;
    granted.isEnabled = true;
    granted.setLevel(AgentPermissions::Level::read, domain);
    app_->setAgentPermissions(granted);
    app_.reset();

    const QString path = GetParam().file.path();
    ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    const QByteArray damaged = damage(path, GetParam().damage);

    ASSERT_NO_FATAL_FAILURE(launch());
    const QString name = QFileInfo(path).fileName();
    const auto named = [&] { return app_->notices().join(u'\n').contains(name); };
    fixtures::processEventsUntil(named, 10);
    const QStringList copies = copiesOf(path);

    // The damaged bytes (or the folder) are where they were, or in a copy beside them, which the
    // window names.
    const bool inPlace = GetParam().damage == Damage::folder
                             ? QFileInfo(path).isDir()
                             : QFileInfo(path).isFile() && readFile(path) == damaged;
    ASSERT_LE(copies.size(), 1) << copies.join(u' ').toStdString();
    if (copies.isEmpty()) {
        EXPECT_TRUE(inPlace);
    } else if (GetParam().damage != Damage::folder) {
        EXPECT_EQ(readFile(QFileInfo(path).dir().filePath(copies.first())), damaged);
        EXPECT_TRUE(app_->notices().join(u'\n').contains(copies.first()))
            << app_->notices().join(u'\n').toStdString();
    } else {
        EXPECT_TRUE(QFileInfo(QFileInfo(path).dir().filePath(copies.first())).isDir());
    }
    // Whatever a run made of it, it is never left unnamed unless it still reads.
    const bool stillReads = copies.isEmpty() && GetParam().damage == Damage::cutShort;
    if (!stillReads) {
        EXPECT_TRUE(named()) << app_->notices().join(u'\n').toStdString();
    }

    // What the other files hold is kept; the drive stays listed whatever was damaged.
    EXPECT_EQ(app_->drives(), QList{drive_});
    const std::string file = GetParam().file.name;
    if (file != "agentPermissions") {
        EXPECT_EQ(app_->agentPermissions().level(domain), AgentPermissions::Level::read);
    }
    if (file != "defaults" || GetParam().damage == Damage::cutShort) {
        EXPECT_TRUE(Defaults::boolValue(QStringLiteral("hasCompletedOnboarding")));
    }
    // A drive settings file the service cannot read is named as what keeps the drive from
    // working, not as a drive out of reach.
    if (file == "driveSettings" && !stillReads) {
        EXPECT_EQ(app_->health().value(domain),
                  Health::attention(QStringLiteral("Cannot read the drive settings")));
    }
    // The registry is written anew and the drive shows in the file manager again.
    if (file == "domainRegistry") {
        EXPECT_TRUE(FileProviderRegistry::find(domain).has_value());
        EXPECT_NE(app_->health().value(domain).kind(), Health::Case::notRegistered);
    }
}

std::vector<Case> everyCase() {
    std::vector<Case> cases;
    for (const OwnFile& file : ownFiles) {
        for (const Damage how : {Damage::zeros, Damage::cutShort, Damage::junk, Damage::folder}) {
            cases.push_back({file, how});
        }
    }
    return cases;
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    static const char* const damages[] = {"Zeros", "CutShort", "Junk", "Folder"};
    return std::string(info.param.file.name) + damages[int(info.param.damage)];
}

INSTANTIATE_TEST_SUITE_P(Damage, OwnFilesFuse, testing::ValuesIn(everyCase()), caseName);

}  // namespace
}  // namespace zephrilon
