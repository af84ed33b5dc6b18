#pragma once

#include <QByteArray>
#include <QString>

// Generic passwords, each found by its service and account, kept in the desktop's Secret
// Service. A machine where no Secret Service answers (a headless one) gets a file store in the
// support folder instead: one file of mode 0600 per item, in a folder of mode 0700, so those
// secrets are protected by file permissions only. The store is chosen once per process, at
// first use, and the choice is logged.
//
// ZEPHRILON_KEYCHAIN_BACKEND=file or =secret-service skips the detection and forces a store;
// the tests use it to pin the file store.
//
// The calls are synchronous. The Secret Service answers asynchronously, so a call runs a local
// event loop until the answer arrives: it needs a QCoreApplication.
namespace zephrilon::Keychain {

// Statuses as the system keychain numbers them, so callers can tell a missing item from a
// failure.
inline constexpr int statusSuccess = 0;
inline constexpr int statusItemNotFound = -25300;
// The store refused without asking the user: a locked keyring, or access denied.
inline constexpr int statusInteractionNotAllowed = -25308;

struct Outcome {
    // statusSuccess, statusItemNotFound, or another non-zero status for any other failure.
    int status = statusSuccess;
    // The store's own text for a failure; empty when it gave none.
    QString message;
    // The item's data, for a successful read.
    QByteArray data;
};

// The item's data, or statusItemNotFound when there is no such item.
Outcome read(const QString& service, const QString& account);
// Stores the item. One already stored under the same service and account is replaced (the
// Secret Service offers no other way), so callers that must not replace read first.
Outcome add(const QString& service, const QString& account, const QByteArray& data);
// Deletes the item. A missing item is not a failure: the Secret Service cannot tell it apart.
Outcome remove(const QString& service, const QString& account);
// Whether the items are kept in the file store (chosen at first use, like every call here).
bool usesFileStore();

}  // namespace zephrilon::Keychain
