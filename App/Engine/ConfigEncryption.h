#pragma once

#include <QList>
#include <QString>
#include <optional>

// Keeps rclone's configuration file ("drives.conf") encrypted at rest with rclone's own
// configuration encryption, under a password only the secret store holds. Synchronous: it
// waits for the child processes it runs.
namespace zephrilon::ConfigEncryption {

struct State {
    enum class Case {
        alreadyEncrypted,  // the check succeeded; nothing changed
        encryptedNow,      // the file was plain and is encrypted now
        noConfigFile,      // nothing to encrypt
        failed,            // `message` says why
    };

    Case kind = Case::failed;
    QString message;
    // Where the secret store failed: its status, and its own description of the failure.
    int secretsStatus = 0;
    QString secretsReason;

    static State alreadyEncrypted() { return {Case::alreadyEncrypted, {}, 0, {}}; }
    static State encryptedNow() { return {Case::encryptedNow, {}, 0, {}}; }
    static State noConfigFile() { return {Case::noConfigFile, {}, 0, {}}; }
    static State failed(QString message) { return {Case::failed, std::move(message), 0, {}}; }
    static State failed(QString message, int secretsStatus, QString secretsReason) {
        return {Case::failed, std::move(message), secretsStatus, std::move(secretsReason)};
    }
    bool operator==(const State&) const = default;
};

// Never throws; the file stays as it was on every failure.
State ensureEncrypted();

// True when "drives.conf" exists and is in rclone's encrypted format.
bool configFileIsEncrypted();

// One remote of "drives.conf": its name and backend type.
struct Remote {
    QString name;
    QString type;
    bool operator==(const Remote&) const = default;
};
// The remotes in "drives.conf", in the file's order, read from the file (opened with the
// password the secret store holds when it is encrypted); nothing else of it is kept. Empty when
// there is no file; none when it cannot be read or opened, or holds a line rclone cannot read.
std::optional<QList<Remote>> remotes();

// The program as rclone's --password-command takes it. rclone splits that value like a line of
// CSV with spaces between the fields: the path goes in double quotes, with "" for a quote in
// it, so a folder with spaces in its name stays one program.
QString passwordCommand(const QString& program);

}  // namespace zephrilon::ConfigEncryption
