#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace zephrilon {

// The record of one registered launch agent, kept as a small JSON file of mode 0600 in the
// support folder. Written by LaunchAgent::registerAgent() and by the supervisor that runs the
// agent; the supervisor keeps running only while the file names its registration id.
struct LaunchAgentRegistration {
    QString id;              // chosen at random for each registration
    qint64 pid = 0;          // the supervisor, which leads a session of its own
    quint64 startTime = 0;   // the supervisor's start time, which tells it from a reused pid
    QString settings;        // what the caller started the program with (opaque)
    QString autostartEntry;  // the entry that starts the supervisor at login

    // Nothing when the file is missing or holds no registration id.
    static std::optional<LaunchAgentRegistration> read(const QString& path);
    // Throws AtomicFileError.
    void write(const QString& path) const;

    bool isAlive() const;
    // The supervisor's session may still hold processes (the program) after the supervisor
    // died; they belong to this agent only while the session's pid is not someone else's.
    bool ownsSession() const;
};

}  // namespace zephrilon
