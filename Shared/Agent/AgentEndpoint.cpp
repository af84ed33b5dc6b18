/*
 * Stores the agent bridge's port and token as compact JSON and reads them back. encode and decode
 * convert between the struct and bytes; read and load turn a missing, unreadable or undecodable
 * file into no value; write creates the private folder before replacing the file.
 */
#include "Shared/Agent/AgentEndpoint.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/JsonRead.h"
#include "Platform/Core/Paths.h"

namespace zephrilon {

QByteArray AgentEndpoint::encode() const {
    const QJsonObject root{
        {QStringLiteral("version"), version},
        {QStringLiteral("port"), port},
        {QStringLiteral("token"), token},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

AgentEndpoint AgentEndpoint::decode(const QByteArray& bytes) {
    const QJsonObject root = JsonRead::object(bytes);
    return AgentEndpoint{
        JsonRead::integer(root, QStringLiteral("version")),
        JsonRead::integer(root, QStringLiteral("port")),
        JsonRead::string(root, QStringLiteral("token")),
    };
}

std::optional<AgentEndpoint> AgentEndpoint::read(const QString& path) {
    QFile file(path);
    // An empty path is refused before opening, which is what fileURL gives without a usable home.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    try {
        return decode(file.readAll());
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<AgentEndpoint> AgentEndpoint::load() {
    return read(fileURL());
}

void AgentEndpoint::write(const QString& path) const {
    const QString folder = QFileInfo(path).path();
    if (path.isEmpty() || !Paths::ensurePrivateFolder(folder)) {
        throw AtomicFileError(
            QStringLiteral("cannot create the folder of %1").arg(path).toStdString());
    }
    AtomicFile::writePrivate(path, encode());
}

QString AgentEndpoint::fileURL() {
    return Paths::join(Paths::supportFolder(), QStringLiteral("agent.json"));
}

}  // namespace zephrilon
