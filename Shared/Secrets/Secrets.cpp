/*
 * Keeps the app's secrets in the user's keychain, one item per key, all under a single service
 * name. Reads decode the stored UTF-8 bytes, writes replace the item by removing it and then
 * adding a new one, and random tokens come from the secure random source. A failing keychain
 * status becomes a SecretsError, whose text comes from describe.
 */
#include "Shared/Secrets/Secrets.h"

#include <QStringDecoder>

#include "Platform/Core/SecureRandom.h"
#include "Platform/Desktop/Keychain.h"

namespace zephrilon {

namespace {

// Items are found by this service together with the account; changing it leaves existing items
// unreachable.
const QString service = QStringLiteral("Zephrilon");

QString describe(int status, const QString& message) {
    // With status 5 and an empty message, this reads "Keyring error 5: unknown".
    QString text = QStringLiteral("Keyring error ") + QString::number(status) +
                   QStringLiteral(": ") + (message.isEmpty() ? QStringLiteral("unknown") : message);
    // The one refusal the user can end: the keyring asks for its password again once locked.
    if (status == Keychain::statusInteractionNotAllowed) {
        if (!text.endsWith(u'.')) {
            text += u'.';
        }
        text += QStringLiteral(" Unlock your keyring, then try again.");
    }
    return text;
}

}  // namespace

SecretsError::SecretsError(int status, const QString& message)
    : status_(status), message_(message), what_(describe(status, message).toStdString()) {}

QString SecretsError::description() const {
    return describe(status_, message_);
}

namespace Secrets {

// These account names are lookup keys as well, so renaming one loses the stored value.
QString account(Key key) {
    switch (key) {
        case Key::serviceToken:
            return QStringLiteral("service-token");
        case Key::configPassword:
            return QStringLiteral("config-password");
        case Key::installID:
            return QStringLiteral("install-id");
    }
    Q_UNREACHABLE();
}

std::optional<QString> read(Key key) {
    const Keychain::Outcome outcome = Keychain::read(service, account(key));
    // A missing item is not an error: the caller gets nothing and can make a new value.
    if (outcome.status == Keychain::statusItemNotFound) {
        return std::nullopt;
    }
    if (outcome.status != Keychain::statusSuccess) {
        throw SecretsError(outcome.status, outcome.message);
    }
    // A leading byte-order mark is dropped before decoding.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString value = decoder.decode(outcome.data);
    // Bytes that are not valid UTF-8 are treated like a missing item.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return value;
}

void write(Key key, const QString& value) {
    // The old item goes first, whatever its state; a failed add then leaves no item, and the
    // next read finds nothing and makes a new value.
    Keychain::remove(service, account(key));
    // The value is stored as UTF-8, the encoding that read decodes.
    const Keychain::Outcome outcome = Keychain::add(service, account(key), value.toUtf8());
    if (outcome.status != Keychain::statusSuccess) {
        throw SecretsError(outcome.status, outcome.message);
    }
}

QString randomToken(int byteCount) {
    const QByteArray bytes = SecureRandom::bytes(byteCount);
    // Base64 output is plain ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace Secrets
}  // namespace zephrilon
