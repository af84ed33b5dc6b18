#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace zephrilon {

// A failed registration or unregistration, with the sentence to show.
class LaunchAgentError : public std::runtime_error {
public:
    enum class Case {
        notFound,     // no definition of that name among the resources
        damaged,      // the definition cannot be read as one
        cannotStart,  // the supervisor or its registration could not be set up
        cannotStop,   // a process of the agent outlived every attempt to stop it
    };

    LaunchAgentError(Case kind, const QString& description)
        : std::runtime_error(description.toStdString()), kind_(kind) {}

    Case kind() const { return kind_; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    Case kind_;
};

// An agent's definition: a launchd-style XML property list, in the resources folder or, for an
// agent the app defines itself, in a folder of its own. The keys read are Label,
// ProgramArguments (the program and its arguments), EnvironmentVariables, KeepAlive,
// ExitTimeOut and Name (ours: what the desktop's list of start-up programs shows); others are
// ignored. The program runs in the folder that holds the definition, so
// relative paths in it name resources, as a bundle program's do.
struct LaunchAgentDefinition {
    QString label;
    // The name a person reads in the desktop's start-up programs; the label when none is given.
    QString name;
    QStringList programArguments;
    QMap<QString, QString> environmentVariables;
    // KeepAlive true: the program starts again after every end. KeepAlive's dictionary form
    // with SuccessfulExit: only after an end that was (true) or was not (false) an exit with
    // status 0; a program killed by a signal did not exit successfully.
    bool keepAlive = false;
    std::optional<bool> successfulExit;
    // ExitTimeOut: how long the program has to end after SIGTERM before it is killed.
    std::chrono::seconds exitTimeout{5};
    QString folder;

    // Whether the program starts again after an end that was, or was not, successful.
    bool restartsAfter(bool successful) const;

    // Throws LaunchAgentError when the file cannot be read or lacks a label (one that can name
    // a file) or a program.
    static LaunchAgentDefinition read(const QString& path);
};

// A per-user background agent, run from its definition as a detached process in a session of
// its own by a small supervisor (zephrilon-launchagent, among the helper programs), which gives
// the program launchd's environment rather than the app's. While the agent is registered the
// supervisor restarts the program whenever it exits (when KeepAlive is set), but, as launchd
// does, a program that ran for less than 10 s starts again only 10 s after its previous start.
// The registration (supervisor pid and start time) is kept in the support folder, and an XDG
// autostart entry starts the supervisor again when the user logs in: the agent stays
// registered when the app quits and across logins. Registering and unregistering are
// coroutines of the main thread: they read the object only before they first wait, so it may
// be dropped once they have started.
class LaunchAgent {
public:
    enum class Status {
        notRegistered,
        enabled,           // registered, and its supervisor is alive
        requiresApproval,  // the user must approve it first; never the case on Linux
        notFound,          // no definition where the agent's definition belongs
    };

    // An agent defined among the resources.
    explicit LaunchAgent(QString plistName);
    // An agent whose definition the app wrote into `definitionFolder`; its registration and
    // log are named after `plistName`, which no other agent may use.
    LaunchAgent(QString plistName, QString definitionFolder);

    const QString& plistName() const { return plistName_; }
    QString definitionPath() const;
    QString registrationPath() const;
    // The autostart entry named after the definition's label; empty without a definition.
    QString autostartEntryPath() const;
    // What the supervisor logs: its program's exits and restarts.
    QString logPath() const;

    Status status() const;
    // Starts the supervisor, records the registration and writes the autostart entry. The
    // registration keeps `settings`, the caller's note of what the program starts with, which
    // settings() returns while it stays registered. Nothing happens when the agent is already
    // enabled; what a stale registration left running is ended first. Throws
    // LaunchAgentError.
    QCoro::Task<void> registerAgent(QString settings = {});
    // Forgets the registration, removes the autostart entry and ends the agent's session: the
    // supervisor, which stops its program, or, when the supervisor is gone, what it left
    // running. Awaits their end without blocking the event loop. Nothing happens when the agent is
    // not registered. Throws LaunchAgentError when a process of the agent outlives every attempt to
    // stop it.
    QCoro::Task<void> unregisterAgent();
    // The settings given to registerAgent() for the current registration; empty when none.
    QString settings() const;
    // The live processes of the registered agent (the supervisor and what it runs); empty
    // when it is not enabled.
    QList<qint64> processIds() const;

    // The supervisor's entry point: runs `definitionPath` while the registration file at
    // `registrationPath` names `registrationId`. Started at login by the autostart entry, it
    // records itself in the registration, unless another supervisor runs the agent already.
    // Returns the supervisor's exit status.
    static int supervise(const QString& definitionPath, const QString& registrationPath,
                         const QString& registrationId);

private:
    QString plistName_;
    QString definitionFolder_;  // empty: the resources folder
};

}  // namespace zephrilon
