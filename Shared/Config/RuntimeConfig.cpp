/*
 * Converts the runtime configuration to JSON and back, and finds its default file in the shared
 * container. encode() and decode() use the same key layout. read() wraps decode() so that an open
 * or decode failure becomes an absent value, and readDefault() passes defaultURL() to read().
 * decode() checks each new drive with drive() before appending it, so the list it returns never
 * holds two drives that drive() would both match.
 */
#include "Shared/Config/RuntimeConfig.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/JsonRead.h"
#include "Platform/Core/Logging.h"
#include "Shared/Config/AppGroup.h"

namespace zephrilon {

QUrl RuntimeConfig::Endpoint::baseURL() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

QByteArray RuntimeConfig::encode() const {
    QJsonArray driveArray;
    for (const Drive& drive : drives) {
        driveArray.append(QJsonObject{
            {QStringLiteral("backend"), drive.backend},
            {QStringLiteral("displayName"), drive.displayName},
            {QStringLiteral("domainIdentifier"), drive.domainIdentifier},
            {QStringLiteral("remote"), drive.remote},
        });
    }
    // QJsonObject keeps its keys sorted, which gives the sorted layout readers may expect.
    const QJsonObject root{
        {QStringLiteral("drives"), driveArray},
        {QStringLiteral("endpoint"), QJsonObject{{QStringLiteral("port"), endpoint.port},
                                                 {QStringLiteral("token"), endpoint.token},
                                                 {QStringLiteral("user"), endpoint.user}}},
        {QStringLiteral("version"), version},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

RuntimeConfig RuntimeConfig::decode(const QByteArray& bytes) {
    const QJsonObject root = JsonRead::object(bytes);
    RuntimeConfig config;
    config.version = int(JsonRead::integer(root, QStringLiteral("version")));
    const QJsonObject endpoint = JsonRead::object(root, QStringLiteral("endpoint"));
    const qint64 port = JsonRead::integer(endpoint, QStringLiteral("port"));
    // The range is checked before the narrowing to int on the next line, so a value such as 70000
    // is rejected rather than stored.
    if (port < 1 || port > 65535) {
        throw DecodingError(QStringLiteral("\"port\" is not a TCP port"));
    }
    config.endpoint.port = int(port);
    config.endpoint.user = JsonRead::string(endpoint, QStringLiteral("user"));
    config.endpoint.token = JsonRead::string(endpoint, QStringLiteral("token"));
    // Drives are appended in file order, so on a duplicate identifier the first one listed wins.
    for (const QJsonValue& value : JsonRead::array(root, QStringLiteral("drives"))) {
        if (!value.isObject()) {
            throw DecodingError(QStringLiteral("a drive is not an object"));
        }
        const QJsonObject object = value.toObject();
        Drive drive{
            JsonRead::string(object, QStringLiteral("domainIdentifier")),
            JsonRead::string(object, QStringLiteral("displayName")),
            JsonRead::string(object, QStringLiteral("remote")),
            JsonRead::string(object, QStringLiteral("backend")),
        };
        // One domain is one drive: a second drive of the same identifier would share the
        // first one's folder, health and catalog rows.
        if (config.drive(drive.domainIdentifier)) {
            qCCritical(lcConfig, "drive %s is listed twice; the later entry is dropped",
                       qUtf8Printable(drive.domainIdentifier));
            continue;
        }
        config.drives.append(std::move(drive));
    }
    return config;
}

std::optional<RuntimeConfig> RuntimeConfig::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    try {
        // Only DecodingError becomes an absent value; any other exception thrown while decoding
        // passes to the caller.
        return decode(file.readAll());
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<RuntimeConfig::Drive> RuntimeConfig::drive(const QString& domainIdentifier) const {
    // Both sides are compared in NFC, so an identifier spelled with a precomposed "é" matches one
    // spelled as "e" plus a combining accent.
    const QString wanted = domainIdentifier.normalized(QString::NormalizationForm_C);
    for (const Drive& candidate : drives) {
        if (candidate.domainIdentifier.normalized(QString::NormalizationForm_C) == wanted) {
            return candidate;
        }
    }
    return std::nullopt;
}

void RuntimeConfig::write(const QString& path) const {
    AtomicFile::writePrivate(path, encode());
}

std::optional<QString> RuntimeConfig::defaultURL() {
    const auto container = AppGroup::containerURL();
    if (!container) {
        return std::nullopt;
    }
    // The file name is joined to the container path with "/", so a container "/x" gives
    // "/x/runtime.json".
    return *container + QStringLiteral("/runtime.json");
}

std::optional<RuntimeConfig> RuntimeConfig::readDefault() {
    const std::optional<QString> path = defaultURL();
    return path ? read(*path) : std::nullopt;
}

}  // namespace zephrilon
