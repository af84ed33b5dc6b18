#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace zephrilon {

// The content of "runtime.json": where the rclone service listens, how to authenticate to it,
// and which drives exist. Written by the app, read by every file-provider host when it starts.
struct RuntimeConfig {
    struct Endpoint {
        int port = 0;
        QString user;
        QString token;

        // "http://127.0.0.1:<port>", no trailing slash.
        QUrl baseURL() const;
        bool operator==(const Endpoint&) const = default;
    };

    struct Drive {
        QString domainIdentifier;  // "app.zephrilon." + the remote's name
        QString displayName;
        QString remote;   // the remote's name followed by ":"
        QString backend;  // rclone backend type, e.g. "drive"

        bool operator==(const Drive&) const = default;
    };

    int version = 1;
    Endpoint endpoint;
    QList<Drive> drives;

    bool operator==(const RuntimeConfig&) const = default;

    // Pretty-printed JSON with sorted keys.
    QByteArray encode() const;
    // Every key required, extra keys ignored; throws DecodingError. A drive whose domain
    // identifier an earlier drive already has (canonically equivalent text) is dropped, with
    // an error in the log.
    static RuntimeConfig decode(const QByteArray& bytes);
    // Reads and decodes the file; nothing when it is missing, unreadable or does not decode.
    static std::optional<RuntimeConfig> read(const QString& path);

    // The first drive whose domain identifier equals `domainIdentifier` (canonically
    // equivalent text), or nothing.
    std::optional<Drive> drive(const QString& domainIdentifier) const;

    // Atomic replace; the file has mode 0600 from its creation. Throws AtomicFileError.
    void write(const QString& path) const;

    // The container's "runtime.json", or nothing when there is no container.
    static std::optional<QString> defaultURL();
    // read() of defaultURL(): nothing when there is no container or no readable file.
    static std::optional<RuntimeConfig> readDefault();
};

}  // namespace zephrilon
