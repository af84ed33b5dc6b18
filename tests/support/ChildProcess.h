#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace zephrilon::fixtures {

// Lets a test run code in a second process: the test executable starts itself again with
// ZEPHRILON_TEST_CHILD naming an entry registered with ZEPHRILON_CHILD_ENTRY, which runs
// instead of the tests. The child shares the parent's HOME.
using ChildEntry = std::function<int(const QStringList& arguments)>;

bool registerChildEntry(const char* name, ChildEntry entry);
// Called by the test main: runs the requested entry and returns its exit status, or -1 when
// this process is not a child.
int runChildEntryIfRequested();

// Starts the entry `name` in a new process with the arguments, in `environment` (the test's
// own unless given); the caller waits on it. Its output goes to the test's own unless
// `channels` says otherwise.
std::unique_ptr<QProcess> startChild(
    const QString& name, const QStringList& arguments,
    QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

}  // namespace zephrilon::fixtures

#define ZEPHRILON_CHILD_ENTRY(name, function)                       \
    [[maybe_unused]] static const bool zephrilonChildEntry_##name = \
        ::zephrilon::fixtures::registerChildEntry(#name, function)
