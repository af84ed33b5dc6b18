#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>
#include <optional>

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

// The control socket speaks one JSON object per line each way: a request names what it wants
// in "request" (with its own fields) and gets exactly one reply, in order, with "ok" and, on
// failure, "code" (a FileProviderError code). Only the socket owner's processes are served.
namespace Request {
// Reply: "mounted" (the mount answers), "mountPoint", "pid".
inline constexpr const char* status = "status";
// Field "identifier". Reply: "path", where the item shows in the file system.
inline constexpr const char* path = "path";
}  // namespace Request

// Sends one request to the domain's host and returns its reply; none when no host answers
// within `timeout`.
QCoro::Task<std::optional<QJsonObject>> send(QString identifier, QJsonObject request,
                                             std::chrono::milliseconds timeout);

}  // namespace zephrilon::FileProviderHost
