#pragma once

#include <QProcess>
#include <QString>
#include <memory>

namespace zephrilon::fixtures {

// A gnome-keyring of the test's own on the session bus the test runs on (the desktop area runs
// each test on a bus of its own): its login keyring made and unlocked with a random password,
// its files in the test's HOME, no display to prompt on. The destructor stops it by its pid.
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Why it could not start (a tool missing, no session bus); empty once it answers.
    const QString& failure() const { return failure_; }
    // Locks the login keyring, as the desktop does when the screen locks: what is kept in it
    // can no longer be read or added to until the user unlocks it.
    bool lock() const;

private:
    QString failure_;
    std::unique_ptr<QProcess> daemon_;
};

}  // namespace zephrilon::fixtures
