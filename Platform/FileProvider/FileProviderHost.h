#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

#include "Platform/FileProvider/FileProviderEnumerator.h"

namespace zephrilon::FileProviderHost {

// What the manager and a domain's host (zephrilon-fileprovider --domain <identifier>) share.

// The host's program, beside the running executable.
QString programPath();

// A host ends with this status when it was stopped, and when it cannot serve its domain at all
// (it records why first): its supervisor does not start it again. Any other end (a crash, a
// signal) is restarted.
inline constexpr int finishedStatus = 0;

// Why a host could not serve its domain: the error's domain and code as the manager reports
// them (FileProviderManagerError), and the sentence. Kept in the domain's folder
// ("host-failure.json", 0600) until the host starts again.
struct Failure {
    QString errorDomain;
    int code = 0;
    QString reason;
};
void recordFailure(const QString& identifier, const Failure& failure);
std::optional<Failure> recordedFailure(const QString& identifier);
void clearFailure(const QString& identifier);

// The host keeps its connection state in the domain's folder, in this file (0600): "reason",
// "temporary", and "unreachable" when it disconnected on its own because the drive could not be
// reached. No file: connected.
inline constexpr const char* connectionStateFile = "connection.json";
// True while the domain's host serves it as disconnected because the drive cannot be reached.
bool cannotReachDrive(const QString& identifier);

// The host notes in the domain's folder, in this file (0600), that the disk its content cache
// lives on is too full to keep what is read: {"diskFull": true}. No file: it is not.
inline constexpr const char* cacheStateFile = "cache.json";
// True while the domain's host finds the disk too full to keep the content it reads.
bool diskTooFullToCache(const QString& identifier);

// The control socket speaks one JSON object per line each way: a request names what it wants
// in "request" (with its own fields) and gets exactly one reply, in order, with "ok" and, on
// failure, "code" (a FileProviderError code). Only the socket owner's processes are served.
namespace Request {
// Reply: "mounted" (the mount answers), "mountPoint", "pid", "nodes" (the files and folders
// the host keeps in memory).
inline constexpr const char* status = "status";
// Field "identifier". Reply: "path", where the item shows in the file system.
inline constexpr const char* path = "path";
// Field "container". Enumerates the container's changes (for the working set: the whole
// domain's) and applies them to the mount; the reply comes once they are applied. Reply:
// "anchor" (the host's new anchor), "updated" and "deleted" (how many items each).
inline constexpr const char* signal = "signal";
// Field "identifier". Drops the item's cached content and the kernel's pages of it.
inline constexpr const char* evict = "evict";
// Fields "reason" and "temporary" (bool). From here on the host never calls the service, until
// "reconnect".
inline constexpr const char* disconnect = "disconnect";
inline constexpr const char* reconnect = "reconnect";
// Fields "query" and "limit". Reply: "results", the matches as searchResultToJson writes them.
inline constexpr const char* search = "search";
// Subscribes the connection to the host's transfers: the reply gives the figures now
// (progressToJson), and another line follows whenever they change. The connection serves
// nothing else.
inline constexpr const char* progress = "progress";
}  // namespace Request

// One search result on the wire: "identifier", "filename", "contentType", and when present
// "documentSize", "creationDate", "contentModificationDate", "lastUsedDate" (ISO 8601 UTC with
// milliseconds).
QJsonObject searchResultToJson(const FileProviderSearchResult& result);
FileProviderSearchResult searchResultFromJson(const QJsonObject& object);

// The transfers in flight of one kind: bytes done, bytes in all and how many files; and how
// many files failed and wait to be tried again.
struct TransferFigures {
    qint64 completed = 0;
    qint64 total = 0;
    qint64 files = 0;
    qint64 failed = 0;

    bool operator==(const TransferFigures&) const = default;
};
// A progress line: {"ok": true, "downloading": {...}, "uploading": {...}}, each with
// "completed", "total", "files" and "failed".
QJsonObject progressToJson(const TransferFigures& downloading, const TransferFigures& uploading);
TransferFigures transferFiguresFromJson(const QJsonObject& progress, const QString& kind);

// Sends one request to the domain's host and returns its reply; none when no host answers
// within `timeout`.
QCoro::Task<std::optional<QJsonObject>> send(QString identifier, QJsonObject request,
                                             std::chrono::milliseconds timeout);

}  // namespace zephrilon::FileProviderHost
