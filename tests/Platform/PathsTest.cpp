/*
 * Checks that an empty or relative HOME yields nothing. Each path helper tested returns empty, the
 * launch agent refuses to register, and a default does not persist. The test runs inside a fresh
 * temporary working directory, which must still be empty at the end to prove nothing was written
 * through a relative path. HomeOverride sets HOME for one loop iteration and puts the old value
 * back when it goes out of scope.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon {
namespace {

// Sets HOME for one test and restores it afterwards.
class HomeOverride {
public:
    // The current HOME is saved before it is replaced, so the destructor can restore it even when
    // a failed assertion leaves the scope early.
    explicit HomeOverride(const QByteArray& value) : saved_(qgetenv("HOME")) {
        qputenv("HOME", value);
    }
    ~HomeOverride() { qputenv("HOME", saved_); }

private:
    QByteArray saved_;
};

// A HOME that is empty or relative names no home: every derived path is empty, so nothing is
// ever written under "/" or the working directory.
TEST(Paths, AnEmptyOrRelativeHomeGivesNoPathAtAll) {
    QTemporaryDir workingDirectory;
    const QString saved = QDir::currentPath();
    // Any write through a relative path now lands in this empty directory, where the final check
    // would find it.
    QDir::setCurrent(workingDirectory.path());
    for (const QByteArray& home : {QByteArray(), QByteArray("home/ann"), QByteArray(".")}) {
        SCOPED_TRACE(home.toStdString());
        HomeOverride override(home);
        EXPECT_EQ(Paths::home(), QString());
        EXPECT_EQ(Paths::dataHome(), QString());
        EXPECT_EQ(Paths::supportFolder(), QString());
        EXPECT_EQ(Paths::cloudStorage(), QString());
        EXPECT_EQ(Paths::configFolder(), QString());
        EXPECT_EQ(Paths::appGroupContainer(), QString());
        EXPECT_EQ(AppGroup::containerURL(), std::nullopt);
        EXPECT_EQ(DaemonPaths::environmentURL(), QString());
        EXPECT_EQ(DaemonPaths::rcloneConfigURL(), QString());

        LaunchAgent agent(QStringLiteral("app.zephrilon.service.plist"));
        EXPECT_EQ(agent.registrationPath(), QString());
        try {
            runToCompletion(agent.registerAgent());
            ADD_FAILURE() << "registered without a home";
        } catch (const LaunchAgentError& error) {
            // Registration must fail with cannotStart specifically; any other exception type
            // escapes the catch and fails the test.
            EXPECT_EQ(error.kind(), LaunchAgentError::Case::cannotStart);
        }

        // The value written does not read back as true, showing that defaults are not stored
        // without a home.
        Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
        EXPECT_FALSE(Defaults::boolValue(QStringLiteral("hasCompletedOnboarding")));
    }
    EXPECT_EQ(QDir(workingDirectory.path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    QDir::setCurrent(saved);
}

}  // namespace
}  // namespace zephrilon
