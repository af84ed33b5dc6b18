#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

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

// A resource of the build tree (share/zephrilon beside the test executables).
QString resource(const QString& name);

// For tests that run the background service: secrets go to the file store, and at teardown
// the service's launch agent is unregistered and none of its processes may remain.
class ServiceTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace zephrilon::fixtures
