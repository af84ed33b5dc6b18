/*
 * Client side of the file provider host program: the per-domain files it shares with the host, the
 * JSON shapes it exchanges, and one request-reply call over its control socket. Failures are
 * stored as JSON in the domain's folder and read back or removed by identifier; state flags are
 * read from other JSON files in that folder. send() is a coroutine that connects to the domain's
 * local socket, writes one compact JSON line and waits for one reply line. A single timeout,
 * counted from the start, covers both connecting and reading.
 */
#include "Platform/FileProvider/FileProviderHost.h"

#include <qcoro/qcorosignal.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon::FileProviderHost {

namespace {

QString dateText(const QDateTime& date) {
    // Dates are written in UTC with milliseconds, so dateFrom reads them back to the same instant.
    return date.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> dateFrom(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    // A missing key, a value that is not a string, or text that does not parse all give nullopt
    // rather than an invalid date.
    if (!value.isString()) {
        return std::nullopt;
    }
    QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date.toUTC();
}

QString failurePath(const QString& identifier) {
    return Paths::join(FileProviderRegistry::domainFolder(identifier),
                       QStringLiteral("host-failure.json"));
}

// Whether the host's state file `name` in the domain's folder holds true at `key`.
bool stateHolds(const QString& identifier, const char* name, const QString& key) {
    // A missing or unreadable file, bad JSON, or a missing or non-boolean key all read as false.
    QFile file(Paths::join(FileProviderRegistry::domainFolder(identifier), QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) &&
           QJsonDocument::fromJson(file.readAll()).object().value(key).toBool();
}

}  // namespace

QString programPath() {
    return Paths::executableFolder() + QStringLiteral("/zephrilon-fileprovider");
}

void recordFailure(const QString& identifier, const Failure& failure) {
    // Stores the three fields under the same keys that recordedFailure reads.
    const QJsonObject object{{QStringLiteral("errorDomain"), failure.errorDomain},
                             {QStringLiteral("code"), failure.code},
                             {QStringLiteral("reason"), failure.reason}};
    AtomicFile::writePrivate(failurePath(identifier), QJsonDocument(object).toJson());
}

std::optional<Failure> recordedFailure(const QString& identifier) {
    QFile file(failurePath(identifier));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // A file that is empty or is not a JSON object counts as no failure. A missing field reads as
    // an empty string or 0.
    if (object.isEmpty()) {
        return std::nullopt;
    }
    return Failure{object.value(QStringLiteral("errorDomain")).toString(),
                   object.value(QStringLiteral("code")).toInt(),
                   object.value(QStringLiteral("reason")).toString()};
}

void clearFailure(const QString& identifier) {
    // Removing a file that is not there only makes QFile::remove return false.
    QFile::remove(failurePath(identifier));
}

bool cannotReachDrive(const QString& identifier) {
    return stateHolds(identifier, connectionStateFile, QStringLiteral("unreachable"));
}

bool diskTooFullToCache(const QString& identifier) {
    return stateHolds(identifier, cacheStateFile, QStringLiteral("diskFull"));
}

QJsonObject searchResultToJson(const FileProviderSearchResult& result) {
    QJsonObject object{{QStringLiteral("identifier"), result.itemIdentifier},
                       {QStringLiteral("filename"), result.filename},
                       {QStringLiteral("contentType"), result.contentType}};
    // The size is written only when known, and each date only when set and valid, so an absent key
    // means unknown.
    if (result.documentSize) {
        object.insert(QStringLiteral("documentSize"), *result.documentSize);
    }
    // Pairs each key with a pointer to its field so that one loop handles all three dates.
    const std::pair<const char*, const std::optional<QDateTime>*> dates[] = {
        {"creationDate", &result.creationDate},
        {"contentModificationDate", &result.contentModificationDate},
        {"lastUsedDate", &result.lastUsedDate}};
    for (const auto& [key, date] : dates) {
        if (*date && date->value().isValid()) {
            object.insert(QLatin1String(key), dateText(date->value()));
        }
    }
    return object;
}

FileProviderSearchResult searchResultFromJson(const QJsonObject& object) {
    FileProviderSearchResult result;
    result.itemIdentifier = object.value(QStringLiteral("identifier")).toString();
    result.filename = object.value(QStringLiteral("filename")).toString();
    result.contentType = object.value(QStringLiteral("contentType")).toString();
    // Checks contains rather than the value, so a stored size of 0 stays 0 instead of becoming
    // unknown.
    if (object.contains(QStringLiteral("documentSize"))) {
        result.documentSize = object.value(QStringLiteral("documentSize")).toInteger();
    }
    result.creationDate = dateFrom(object, QStringLiteral("creationDate"));
    result.contentModificationDate = dateFrom(object, QStringLiteral("contentModificationDate"));
    result.lastUsedDate = dateFrom(object, QStringLiteral("lastUsedDate"));
    return result;
}

QJsonObject progressToJson(const TransferFigures& downloading, const TransferFigures& uploading) {
    const auto figures = [](const TransferFigures& transfers) {
        return QJsonObject{{QStringLiteral("completed"), transfers.completed},
                           {QStringLiteral("total"), transfers.total},
                           {QStringLiteral("files"), transfers.files},
                           {QStringLiteral("failed"), transfers.failed}};
    };
    // "ok": true marks the object as a successful reply alongside the two sets of figures.
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("downloading"), figures(downloading)},
            {QStringLiteral("uploading"), figures(uploading)}};
}

TransferFigures transferFiguresFromJson(const QJsonObject& progress, const QString& kind) {
    // A missing kind gives an empty object, so all four figures come out as 0.
    const QJsonObject figures = progress.value(kind).toObject();
    return {figures.value(QStringLiteral("completed")).toInteger(),
            figures.value(QStringLiteral("total")).toInteger(),
            figures.value(QStringLiteral("files")).toInteger(),
            figures.value(QStringLiteral("failed")).toInteger()};
}

QCoro::Task<std::optional<QJsonObject>> send(QString identifier, QJsonObject request,
                                             std::chrono::milliseconds timeout) {
    const QString path = FileProviderRegistry::controlSocketPath(identifier);
    // With no socket path or no socket file, no host is serving the domain, so the call gives
    // nullopt at once.
    if (path.isEmpty() || !QFile::exists(path)) {
        co_return std::nullopt;
    }
    // A socket left by a host that is gone refuses at once; only a busy host makes this wait.
    QElapsedTimer waited;
    waited.start();
    QLocalSocket socket;
    socket.connectToServer(path);
    // Waits for the connected signal in steps of at most 100 ms, rechecking the state and the
    // overall timeout between steps; a 1000 ms timeout allows about ten steps.
    while (socket.state() == QLocalSocket::ConnectingState && waited.elapsed() < timeout.count()) {
        co_await qCoro(&socket, &QLocalSocket::connected, std::chrono::milliseconds(100));
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        co_return std::nullopt;
    }
    // One compact JSON object per line, so the newline ends the request.
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    // Waits for the reply line; a host that closes the connection (it refuses other users)
    // shows as a socket no longer connected.
    while (!socket.canReadLine()) {
        // The timer started before connecting, so a slow connect leaves less time for the reply.
        if (socket.state() != QLocalSocket::ConnectedState || waited.elapsed() >= timeout.count()) {
            co_return std::nullopt;
        }
        co_await qCoro(&socket, &QLocalSocket::readyRead, std::chrono::milliseconds(100));
    }
    // Only the first line is read; anything after it is dropped along with the socket.
    const QByteArray line = socket.readLine();
    const QJsonDocument reply = QJsonDocument::fromJson(line);
    // A reply that is not a JSON object counts as no answer, the same as a timeout.
    if (!reply.isObject()) {
        co_return std::nullopt;
    }
    co_return reply.object();
}

}  // namespace zephrilon::FileProviderHost
