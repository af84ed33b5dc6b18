#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// rclone's encrypted configuration file: the header "# Encrypted rclone configuration File",
// a blank line, the marker "RCLONE_ENCRYPT_V0:", then the standard base64 of a 24-byte nonce
// followed by a NaCl secretbox (XSalsa20-Poly1305) of the plain file, under the key
// SHA-256("[" + password + "][rclone-config]").
namespace zephrilon::RcloneConfigCrypt {

// True when the file's first line that is neither blank nor a comment is the marker, which is
// how rclone tells an encrypted file from a plain one.
bool isEncrypted(const QByteArray& file);
// The whole encrypted file for `plain`, with a fresh random nonce.
QByteArray encrypt(const QByteArray& plain, const QString& password);
// The plain file, or nothing when the file is not encrypted, is damaged or the password does
// not open it.
std::optional<QByteArray> decrypt(const QByteArray& file, const QString& password);

}  // namespace zephrilon::RcloneConfigCrypt
