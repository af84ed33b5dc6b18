/*
 * A registry of named child entries, filled during static initialization through
 * ZEPHRILON_CHILD_ENTRY, and both ends of running one: startChild restarts this executable with
 * the entry's name in ZEPHRILON_TEST_CHILD, and in that process runChildEntryIfRequested looks the
 * name up and runs the entry.
 */
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <map>
#include <memory>
#include <string>

namespace zephrilon::fixtures {

namespace {

std::map<std::string, ChildEntry>& entries() {
    // A function-local static is built on first use, so registrations made from other files'
    // static initializers find it ready whatever their order.
    static std::map<std::string, ChildEntry> registry;
    return registry;
}

constexpr const char* childVariable = "ZEPHRILON_TEST_CHILD";

}  // namespace

bool registerChildEntry(const char* name, ChildEntry entry) {
    // A second registration under the same name replaces the first.
    entries()[name] = std::move(entry);
    return true;
}

int runChildEntryIfRequested() {
    const QByteArray name = qgetenv(childVariable);
    if (name.isEmpty()) {
        return -1;
    }
    const auto found = entries().find(name.toStdString());
    if (found == entries().end()) {
        // An unknown name ends the child with 127.
        return 127;
    }
    QStringList arguments = QCoreApplication::arguments();
    // The program path is dropped; the entry receives only the arguments startChild was given.
    arguments.removeFirst();
    return found->second(arguments);
}

std::unique_ptr<QProcess> startChild(const QString& name, const QStringList& arguments,
                                     QProcess::ProcessChannelMode channels,
                                     const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment child = environment;
    child.insert(QString::fromLatin1(childVariable), name);
    process->setProcessEnvironment(child);
    process->setProcessChannelMode(channels);
    process->start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), arguments);
    return process;
}

}  // namespace zephrilon::fixtures
