#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace zephrilon::fixtures {

// Polls until the condition holds; false when it still does not after `seconds`.
bool eventually(const std::function<bool()>& condition, int seconds = 20);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& content);

// Runs a program to its end; its exit status (-1 when it could not run) and standard output.
struct Run {
    int status = -1;
    QByteArray output;
};
Run runProgram(const QString& program, const QStringList& arguments,
               const QStringList& environment = {});

// The remotes rclone itself lists from a configuration file, asking `passwordCommand` for the
// password of an encrypted one.
QStringList rcloneRemotes(const QString& config, const QString& passwordCommand,
                          const QStringList& environment = {});

// The executables of the processes, other than this one, whose environment names this HOME.
QStringList processesOfThisHome();

// A resource of the build tree (share/zephrilon beside the test executables).
QString resource(const QString& name);

// What desktop-file-validate says of a desktop entry: empty when it finds nothing wrong.
QString desktopEntryProblems(const QString& path);
// Starts a desktop entry's program the way a desktop session runs an autostart entry at login
// (GLib's launcher, which parses the entry's Exec line), with the little environment a login
// session has. True when the launcher succeeded; the program runs on, detached.
bool launchAsAtLogin(const QString& path);

// Collects what one logging category logs while it lives (one at a time); given no category,
// what every category logs.
class CategoryLog {
public:
    explicit CategoryLog(const char* category = nullptr);
    ~CategoryLog();
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    const QStringList& lines() const { return lines_; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QByteArray category_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

// Sets (or, given nothing, unsets) an environment variable for one scope, then restores the
// earlier value or its absence.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<QByteArray>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    bool wasSet_;
    QByteArray previous_;
};

// For tests that run the background service: secrets go to the file store, the service is
// restarted a second after a quick exit (not ten), and at teardown the service's launch agent
// is unregistered and none of its processes may remain.
class ServiceTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::optional<ScopedVariable> throttle_;
    std::optional<ScopedVariable> bus_;
};

}  // namespace zephrilon::fixtures
