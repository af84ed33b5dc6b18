#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace zephrilon {

// A failed secret-store call, shown to the user as
// "Keyring error <status>: <message>" ("unknown" when the store gave no message), with what to
// do when the keyring is locked.
class SecretsError : public std::exception {
public:
    enum class Case { keychain };

    SecretsError(int status, const QString& message);

    Case kind() const { return Case::keychain; }
    // The store's status code, as the system keychain numbers it.
    int status() const { return status_; }
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int status_;
    QString message_;
    std::string what_;
};

// The app's secrets, kept as generic passwords of service "Zephrilon" in the user's secret
// store.
namespace Secrets {

enum class Key {
    serviceToken,    // "service-token": the rclone service's rc password
    configPassword,  // "config-password": the password of rclone's encrypted configuration
    installID,       // "install-id": this installation's identifier
};

QString account(Key key);

// The stored value, or nothing when no item exists. Throws SecretsError.
std::optional<QString> read(Key key);
// Replaces the stored value. Throws SecretsError; the old value is gone even then.
void write(Key key, const QString& value);
// `byteCount` secure random bytes as unpadded URL-safe base64: 32 bytes give 43 characters.
// Throws SecureRandomError when the system cannot give secure randomness (or the count is
// negative): a weak token is never returned.
QString randomToken(int byteCount);

}  // namespace Secrets
}  // namespace zephrilon
