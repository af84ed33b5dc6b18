/*
 * Reads and writes an encrypted configuration: an optional run of blank and comment lines, a
 * marker line, then base64 of a random nonce followed by a libsodium secretbox of the plain text.
 * The key is the SHA-256 of the NFKC-normalised password wrapped in fixed brackets. Both
 * isEncrypted and decrypt rely on payloadOffset to find where the base64 starts. Each call that
 * uses libsodium calls initialize first.
 */
#include "Shared/Rclone/RcloneConfigCrypt.h"

#include <sodium.h>
#include <QList>
#include <stdexcept>

namespace zephrilon::RcloneConfigCrypt {

namespace {

constexpr qsizetype nonceSize = crypto_secretbox_NONCEBYTES;  // 24
constexpr qsizetype tagSize = crypto_secretbox_MACBYTES;      // 16
const QByteArray marker = QByteArrayLiteral("RCLONE_ENCRYPT_V0:");

void initialize() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
}

// rclone normalises the password (NFKC) before hashing it.
QByteArray key(const QString& password) {
    const QByteArray text = QByteArrayLiteral("[") +
                            password.normalized(QString::NormalizationForm_KC).toUtf8() +
                            QByteArrayLiteral("][rclone-config]");
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(text.constData()),
                       quint64(text.size()));
    return digest;
}

// The offset just after the marker line, or -1 when the file is not encrypted.
qsizetype payloadOffset(const QByteArray& file) {
    qsizetype offset = 0;
    while (offset < file.size()) {
        qsizetype end = file.indexOf('\n', offset);
        // next is the start of the following line; a last line without a line feed runs to the end
        // of the file.
        const qsizetype next = end < 0 ? file.size() : end + 1;
        const QByteArray line = file.mid(offset, next - offset).trimmed();
        offset = next;
        // The first line that is not blank or a '#'/';' comment decides. For example, "#
        // x\n\nRCLONE_ENCRYPT_V0:\nAB" gives 4+1+19 = 24, the offset of "AB".
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) {
            continue;
        }
        // A line without its line feed is the file's last: nothing would follow the marker.
        return line == marker && end >= 0 ? offset : -1;
    }
    return -1;
}

}  // namespace

bool isEncrypted(const QByteArray& file) {
    return payloadOffset(file) >= 0;
}

QByteArray encrypt(const QByteArray& plain, const QString& password) {
    initialize();
    const QByteArray secret = key(password);
    // Layout: the nonce, then what crypto_secretbox_easy writes, which is the tag followed by the
    // cipher text.
    QByteArray box(nonceSize + tagSize + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, nonceSize);
    crypto_secretbox_easy(nonce + nonceSize, reinterpret_cast<const unsigned char*>(plain.data()),
                          quint64(plain.size()), nonce,
                          reinterpret_cast<const unsigned char*>(secret.constData()));
    return QByteArrayLiteral("# Encrypted rclone configuration File\n\n") + marker + '\n' +
           box.toBase64();
}

std::optional<QByteArray> decrypt(const QByteArray& file, const QString& password) {
    const qsizetype offset = payloadOffset(file);
    if (offset < 0) {
        return std::nullopt;
    }
    QByteArray encoded = file.mid(offset);
    // Line breaks are removed so a payload wrapped over several lines still decodes; any other
    // stray byte aborts decoding.
    encoded.replace('\n', QByteArray()).replace('\r', QByteArray());
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Too short to hold a nonce and a tag, so it is refused the same way as a wrong password.
    if (!decoded || decoded.decoded.size() < nonceSize + tagSize) {
        return std::nullopt;
    }
    initialize();
    const QByteArray secret = key(password);
    const auto* nonce = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    // For example, 100 decoded bytes leave 100-24-16 = 60 plain bytes.
    QByteArray plain(decoded.decoded.size() - nonceSize - tagSize, Qt::Uninitialized);
    // The tag check fails for a wrong password or altered data, and the result is then nullopt.
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(plain.data()), nonce + nonceSize,
            quint64(decoded.decoded.size() - nonceSize), nonce,
            reinterpret_cast<const unsigned char*>(secret.constData())) != 0) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace zephrilon::RcloneConfigCrypt
