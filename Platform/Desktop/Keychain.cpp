#include "Platform/Desktop/Keychain.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QUrl>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"

namespace zephrilon::Keychain {
namespace {

// The system keychain's numbers for the other failures.
constexpr int statusUnimplemented = -4;         // errSecUnimplemented
constexpr int statusIO = -36;                   // errSecIO
constexpr int statusUserCanceled = -128;        // errSecUserCanceled
constexpr int statusInternalComponent = -2070;  // errSecInternalComponent
constexpr int statusNotAvailable = -25291;      // errSecNotAvailable

enum class Backend { secretService, fileStore };

const QString secretServiceName = QStringLiteral("org.freedesktop.secrets");
constexpr int probeTimeoutMs = 5000;

// Asks the session bus who owns the Secret Service name, then pings that owner. The name is
// never called directly: where it is only activatable, a call would start a keyring daemon
// whose first use waits on an unlock prompt that a headless machine cannot show.
bool secretServiceAnswers() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage ownerQuery = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ownerQuery << secretServiceName;
    const QDBusMessage owner = bus.call(ownerQuery, QDBus::Block, probeTimeoutMs);
    if (owner.type() != QDBusMessage::ReplyMessage || owner.arguments().isEmpty()) {
        return false;
    }
    const QDBusMessage ping = bus.call(
        QDBusMessage::createMethodCall(
            owner.arguments().constFirst().toString(), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
        QDBus::Block, probeTimeoutMs);
    return ping.type() == QDBusMessage::ReplyMessage;
}

QString fileStoreFolder() {
    return Paths::join(Paths::supportFolder(), QStringLiteral("secrets"));
}

Backend chooseBackend() {
    const QString forced = qEnvironmentVariable("ZEPHRILON_KEYCHAIN_BACKEND");
    Backend backend = Backend::fileStore;
    if (forced == QLatin1String("file")) {
        backend = Backend::fileStore;
    } else if (forced == QLatin1String("secret-service")) {
        backend = Backend::secretService;
    } else {
        if (!forced.isEmpty()) {
            qCWarning(lcConfig) << "ignoring unknown ZEPHRILON_KEYCHAIN_BACKEND" << forced;
        }
        backend = secretServiceAnswers() ? Backend::secretService : Backend::fileStore;
    }
    if (backend == Backend::secretService) {
        qCInfo(lcConfig) << "secrets are kept by the secret service";
    } else {
        qCWarning(lcConfig).noquote()
            << (forced.isEmpty() ? "no secret service answers;" : "file store forced;")
            << "secrets are kept in" << fileStoreFolder()
            << "and protected by file permissions only";
    }
    return backend;
}

Backend backend() {
    static const Backend chosen = chooseBackend();
    return chosen;
}

// --- the Secret Service, through QtKeychain

int statusOf(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError:
            return statusSuccess;
        case QKeychain::EntryNotFound:
            return statusItemNotFound;
        case QKeychain::AccessDeniedByUser:
            return statusUserCanceled;
        case QKeychain::AccessDenied:
            return statusInteractionNotAllowed;
        case QKeychain::NoBackendAvailable:
            return statusNotAvailable;
        case QKeychain::NotImplemented:
            return statusUnimplemented;
        case QKeychain::CouldNotDeleteEntry:
        case QKeychain::OtherError:
            break;
    }
    return statusInternalComponent;
}

// Whether the keyring the items go to is locked: asked of the Secret Service itself, since a
// refusal it gives for a locked keyring can reach this side as any failure (the unlock prompt
// it tried could not show, or was dismissed).
bool keyringLocked() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        secretServiceName, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage reply = bus.call(get, QDBus::Block, probeTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// Starts the job and waits for its answer, which may take as long as the user needs to
// unlock the keyring.
Outcome run(QKeychain::Job& job) {
    if (QCoreApplication::instance() == nullptr) {
        return {statusInternalComponent,
                QStringLiteral("the secret service needs a running application"),
                {}};
    }
    job.setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (job.error() == QKeychain::NoError) {
        return {};
    }
    // A locked keyring hides its items: "not found" then tells nothing, and a new value made
    // for it would replace the one the keyring still holds.
    if (keyringLocked()) {
        return {statusInteractionNotAllowed,
                job.error() == QKeychain::EntryNotFound ? QStringLiteral("The keyring is locked")
                                                        : job.errorString(),
                {}};
    }
    return {statusOf(job.error()), job.errorString(), {}};
}

Outcome readFromSecretService(const QString& service, const QString& account) {
    QKeychain::ReadPasswordJob job(service);
    job.setKey(account);
    Outcome outcome = run(job);
    if (outcome.status == statusSuccess) {
        outcome.data = job.binaryData();
    }
    return outcome;
}

Outcome addToSecretService(const QString& service, const QString& account, const QByteArray& data) {
    QKeychain::WritePasswordJob job(service);
    job.setKey(account);
    // Binary data keeps the bytes exact, whatever they are.
    job.setBinaryData(data);
    return run(job);
}

Outcome removeFromSecretService(const QString& service, const QString& account) {
    QKeychain::DeletePasswordJob job(service);
    job.setKey(account);
    Outcome outcome = run(job);
    if (outcome.status == statusItemNotFound) {
        outcome = {};
    }
    return outcome;
}

// --- the file store: one file per item, named "<service>~<account>", both percent-encoded
// (with "~" encoded too), so no name can leave the folder or collide with another.

QString itemPath(const QString& folder, const QString& service, const QString& account) {
    const QByteArray separator("~");
    return folder + QLatin1Char('/') +
           QString::fromLatin1(QUrl::toPercentEncoding(service, {}, separator) + separator +
                               QUrl::toPercentEncoding(account, {}, separator));
}

Outcome noHome() {
    return {statusIO, QStringLiteral("no home folder for the secrets file store"), {}};
}

Outcome readFromFile(const QString& service, const QString& account) {
    const QString folder = fileStoreFolder();
    if (folder.isEmpty()) {
        return noHome();
    }
    QFile file(itemPath(folder, service, account));
    // The file is named: the user mends it there.
    const auto unreadable = [&file] {
        return Outcome{
            statusIO,
            QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()),
            {}};
    };
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) {
            return {statusItemNotFound, {}, {}};
        }
        return unreadable();
    }
    Outcome outcome;
    outcome.data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return unreadable();
    }
    return outcome;
}

Outcome addToFile(const QString& service, const QString& account, const QByteArray& data) {
    const QString folder = fileStoreFolder();
    if (folder.isEmpty()) {
        return noHome();
    }
    // The folder may predate this process with a wider mode; narrow it before an item lands.
    if (!Paths::ensurePrivateFolder(folder) ||
        !QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        return {statusIO, QStringLiteral("cannot make the private folder %1").arg(folder), {}};
    }
    try {
        AtomicFile::writePrivate(itemPath(folder, service, account), data);
    } catch (const AtomicFileError& error) {
        return {statusIO, QString::fromStdString(error.what()), {}};
    }
    return {};
}

Outcome removeFromFile(const QString& service, const QString& account) {
    const QString folder = fileStoreFolder();
    if (folder.isEmpty()) {
        return noHome();
    }
    QFile file(itemPath(folder, service, account));
    if (!file.remove() && file.exists()) {
        return {statusIO, file.errorString(), {}};
    }
    return {};
}

}  // namespace

Outcome read(const QString& service, const QString& account) {
    return backend() == Backend::secretService ? readFromSecretService(service, account)
                                               : readFromFile(service, account);
}

Outcome add(const QString& service, const QString& account, const QByteArray& data) {
    return backend() == Backend::secretService ? addToSecretService(service, account, data)
                                               : addToFile(service, account, data);
}

Outcome remove(const QString& service, const QString& account) {
    return backend() == Backend::secretService ? removeFromSecretService(service, account)
                                               : removeFromFile(service, account);
}

bool usesFileStore() {
    return backend() == Backend::fileStore;
}

}  // namespace zephrilon::Keychain
