#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/Async.h"
#include "Platform/Core/JsonText.h"
#include "Shared/Rclone/Provider.h"
#include "Shared/Rclone/RcloneEntry.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/TransportError.h"
#include "Shared/Rclone/UnsafeRequestError.h"

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;

namespace zephrilon {

class Progress;

// Talks to the rclone service over its remote-control HTTP API on loopback, with Basic
// authentication. An immutable value: build one with all four fields whenever one is needed;
// copies are independent and any number of requests may run at once.
//
// Failures:
// - JSON commands raise RcloneError (a transport failure becomes unreachable, a cancellation
//   cancelled); a reply that does not decode raises DecodingError.
// - Content requests (download, ranged download, upload) raise RcloneError only for the
//   status; transport failures reach the caller as TransportError, unchanged (cancellation
//   included), and local file failures as FileError.
// - A path or name the service would not take as meant is refused with UnsafeRequestError
//   before anything is sent.
// Every request is cancelled by cancelling the token it was given. The client may be dropped
// once a request has started: requests copy what they need before they first wait.
class RcloneClient {
public:
    // The state of an rc job ("job/status").
    struct JobState {
        bool finished = false;
        bool success = false;
        std::optional<QString> error;  // rclone's text, never empty

        bool operator==(const JobState&) const = default;
    };

    // One step of rclone's interactive remote configuration. Every key may be absent (or
    // null); a present key of the wrong type fails the decoding.
    struct ConfigStep {
        struct Option {
            std::optional<QString> name;           // "Name"
            std::optional<QString> help;           // "Help"
            std::optional<QString> defaultString;  // "DefaultStr": the answer rclone suggests

            bool operator==(const Option&) const = default;
        };

        std::optional<QString> state;  // "State"
        std::optional<Option> option;  // "Option"
        std::optional<QString> error;  // "Error"

        bool operator==(const ConfigStep&) const = default;

        // Throws DecodingError.
        static ConfigStep fromJson(const QByteArray& bytes);
    };

    // What rclone counts for a stats group ("core/stats"), such as "job/<id>" for one job:
    // bytes moved so far and the bytes of the whole transfer.
    struct TransferStats {
        qint64 bytes = 0;
        qint64 totalBytes = 0;

        bool operator==(const TransferStats&) const = default;
    };

    // Storage figures of a drive ("operations/about"), in bytes; absent when rclone gives none.
    struct Usage {
        std::optional<qint64> used;
        std::optional<qint64> free;
        std::optional<qint64> total;

        bool operator==(const Usage&) const = default;
    };

    // Where a drive keeps its files ("operations/fsinfo"). rclone resolves alias remotes here:
    // drives over one folder report the same name and root.
    struct FsInfo {
        QString name;         // "Name": the remote holding the files ("local" for a plain path)
        QString root;         // "Root": the drive's top folder inside it
        QString description;  // "String", such as "Local file system at /home/me/Files"

        bool operator==(const FsInfo&) const = default;
    };

    // Half-open byte range: `lower` is the first byte wanted, `upper` the first byte not wanted.
    struct ByteRange {
        qint64 lower = 0;
        qint64 upper = 0;
    };

    // Bytes of an object's content, and the size of the whole object they belong to, as the
    // reply gives it ("Content-Range", or the length of a whole reply). rclone 1.60.1 gives no
    // other sign of the object's version (no time, no tag).
    struct ContentPart {
        QByteArray bytes;
        std::optional<qint64> objectSize;
    };

    using Parameters = QMap<QString, QString>;

    // How a command that may take long is waited for: for its reply, or as a job of the
    // service ("_async") asked after with "job/status" until it ends, so that the service's
    // silence while it works (sending a large file on, moving one by copying it) never cuts
    // the request off.
    enum class Wait { reply, job };

    // Objects named with this prefix are uploads in flight: content is uploaded under such a
    // name beside its file and moved over the file once complete, so an upload cut short never
    // leaves a file half-written. No listing of the client shows them.
    static inline const QString temporaryUploadPrefix = QStringLiteral(".zephrilon-upload-");

    RcloneClient(QUrl baseURL, QString fs, QString username, QString password);

    // The same client, whose listings and looks at single items also give each file's hash
    // (RcloneEntry::hash) where the backend keeps one it need not read the file for: the first
    // type "operations/fsinfo" names, unless it reports "SlowHash" (a local folder, which would
    // read every file it lists). Asked once per service and drive in a process.
    RcloneClient withContentHashes() const;

    const QUrl& baseURL() const { return baseURL_; }
    // The drive's remote ("name:"), or "" for commands that concern no drive.
    const QString& fs() const { return fs_; }
    const QString& username() const { return username_; }
    const QString& password() const { return password_; }

    // The date rclone gives folders whose backend keeps no date: 2000-01-01 00:00:00 UTC.
    static QDateTime placeholderTime();

    // --- Transport ---

    // Sends one JSON command (e.g. "operations/list") and returns the raw reply body.
    QCoro::Task<QByteArray> post(QString path, QJsonObject body,
                                 CancellationToken cancel = {}) const;

    // The status check every request runs: nothing for 2xx (and for a reply that is not
    // HTTP at all, given as no status), else the RcloneError the status and body call for.
    static void check(std::optional<int> status, const QByteArray& data);
    // rclone's error text: a non-empty string under "error" of a JSON object body.
    static std::optional<QString> backendMessage(const QByteArray& data);

    // "Basic " + base64 of "user:password" (UTF-8, unescaped).
    const QByteArray& authorization() const { return authorization_; }
    // A request to `url` with the credentials, the transfer timeout and no redirects followed.
    QNetworkRequest request(const QUrl& url) const;
    // The calling thread's HTTP client (one per thread, made on first use).
    static QNetworkAccessManager& network();

    // Silence after which a request fails: 60 s, lowered by tests.
    static std::chrono::milliseconds transferTimeout();
    static void setTransferTimeout(std::chrono::milliseconds timeout);

    // --- Remote configuration (the client's fs is not used) ---

    // rclone's provider catalogue.
    QCoro::Task<QList<Provider>> providers(CancellationToken cancel = {}) const;
    // Creates a remote in one go, without questions; secrets in `parameters` are obscured.
    QCoro::Task<void> createRemote(QString name, QString type, Parameters parameters,
                                   CancellationToken cancel = {}) const;
    // Creates a remote whose secrets are given obscured already (as remoteSettings() gives
    // them, or as obscure() makes them).
    QCoro::Task<void> createRemoteObscured(QString name, QString type, Parameters parameters,
                                           CancellationToken cancel = {}) const;
    // The secret in the form rclone keeps it in its configuration ("core/obscure").
    QCoro::Task<QString> obscure(QString clear, CancellationToken cancel = {}) const;
    // Starts the same creation but returns rclone's first question, if any.
    QCoro::Task<ConfigStep> beginConfig(QString name, QString type, Parameters parameters,
                                        CancellationToken cancel = {}) const;
    // Answers the question of `state` and returns the next step.
    QCoro::Task<ConfigStep> continueConfig(QString name, QString state, QString answer,
                                           CancellationToken cancel = {}) const;
    QCoro::Task<void> updateRemote(QString name, Parameters parameters,
                                   CancellationToken cancel = {}) const;
    // The same with secrets given obscured already (as remoteSettings() gives them).
    QCoro::Task<void> updateRemoteObscured(QString name, Parameters parameters,
                                           CancellationToken cancel = {}) const;
    QCoro::Task<void> deleteRemote(QString name, CancellationToken cancel = {}) const;
    // The names of the remotes of the service's configuration ("config/listremotes").
    QCoro::Task<QStringList> remoteNames(CancellationToken cancel = {}) const;
    // The remote's settings whose values are strings.
    QCoro::Task<Parameters> remoteSettings(QString name, CancellationToken cancel = {}) const;
    // The same, as rclone reads them from its configuration file `configFile` (the service's):
    // the service holds the settings it was sent until the file changes, so it is made to read
    // the file again first (the file's time is moved on a second; its content stays as it is).
    QCoro::Task<Parameters> storedSettings(QString name, QString configFile,
                                           CancellationToken cancel = {}) const;

    // --- Commands on the drive (an absent `fs` means the client's) ---

    // The item at `remote` ("operations/stat"), file or folder; none when nothing is there.
    // To find that nothing is there, or a folder, the service lists the folder holding it.
    QCoro::Task<std::optional<RcloneEntry>> stat(QString remote,
                                                 CancellationToken cancel = {}) const;
    // The file at `remote`; none when no file is there (a folder there included). The service
    // looks for the one file and never lists its folder, so a free name costs no more to find
    // in a large folder than in a small one.
    QCoro::Task<std::optional<RcloneEntry>> statFile(QString remote,
                                                     CancellationToken cancel = {}) const;
    // The items of the folder `remote` (a path from the drive's root; "" is the root), less
    // uploads in flight. A folder that lists as empty is one indeed: one this user may not
    // read fails (refusalOnThisComputer).
    QCoro::Task<QList<RcloneEntry>> list(QString remote, CancellationToken cancel = {}) const;
    // When the drive's storage is a folder on this computer that refuses this user the item
    // `remote` (a file's content, or a folder's names when `isFolder`): that refusal, in the
    // words the service gives it for other requests (RcloneError::backend, "open <place>:
    // permission denied" or "operation not permitted"). The service hides it: it lists such a
    // folder as empty and answers the download of such a file as not found. None otherwise;
    // the service's failures pass on. Listings and downloads ask it themselves.
    QCoro::Task<std::optional<RcloneError>> refusalOnThisComputer(
        QString remote, bool isFolder, CancellationToken cancel = {}) const;
    // Every file beneath the folder `remote`, however deep, less uploads in flight; their paths
    // are from the drive's root.
    QCoro::Task<QList<RcloneEntry>> listFiles(QString remote, CancellationToken cancel = {}) const;
    QCoro::Task<void> deleteFile(QString remote, CancellationToken cancel = {}) const;
    // The backend's optional features ("PublicLink", "About"...); empty when rclone gives none.
    QCoro::Task<QMap<QString, bool>> features(std::optional<QString> fs = std::nullopt,
                                              CancellationToken cancel = {}) const;
    // Where the drive's files are. Throws DecodingError when "Name" or "Root" is missing.
    QCoro::Task<FsInfo> fsInfo(std::optional<QString> fs = std::nullopt,
                               CancellationToken cancel = {}) const;
    // The hash types the backend supports ("md5", "sha1"...).
    QCoro::Task<QStringList> supportedHashes(std::optional<QString> fs = std::nullopt,
                                             CancellationToken cancel = {}) const;
    // The names `names` (paths from the drive's root) become in the remote a crypt remote
    // wraps, as its "encode" command gives them: each path as a file's, its "/" kept.
    QCoro::Task<QStringList> encodedNames(QStringList names,
                                          std::optional<QString> fs = std::nullopt,
                                          CancellationToken cancel = {}) const;
    // A public link to `remote`, expiring after `expire` seconds when given (whole seconds;
    // a value that is not finite or does not fit 64 bits throws std::invalid_argument).
    // Throws RcloneError::emptyResponse when rclone answers without a link.
    QCoro::Task<QString> publicLink(QString remote, std::optional<QString> fs = std::nullopt,
                                    std::optional<double> expire = std::nullopt,
                                    CancellationToken cancel = {}) const;
    QCoro::Task<Usage> about(std::optional<QString> fs = std::nullopt,
                             CancellationToken cancel = {}) const;
    // The `type` hash ("md5"...) of the file `remote`, as the backend stores it; none when the
    // backend has no such hash for it or the file does not exist.
    QCoro::Task<std::optional<QString>> hash(QString remote, QString type,
                                             std::optional<QString> fs = std::nullopt,
                                             CancellationToken cancel = {}) const;
    QCoro::Task<JobState> jobStatus(qint64 jobId, CancellationToken cancel = {}) const;
    // Asks the service to stop the job ("job/stop"); it then ends with an error. Throws.
    QCoro::Task<void> stopJob(qint64 jobId, CancellationToken cancel = {}) const;
    // The service's process id ("core/pid"): jobs are numbered anew by each process, so a job
    // number means the same job only while this stays the same.
    QCoro::Task<qint64> processId(CancellationToken cancel = {}) const;
    // The counters of a stats group; zeros for a group rclone does not know (yet).
    QCoro::Task<TransferStats> stats(QString group, CancellationToken cancel = {}) const;
    // Deletes an ended job's stats group, which the service would otherwise keep, with a timer
    // waking it each second, for as long as it runs. Best effort.
    QCoro::Task<void> forgetGroup(QString group) const;
    // The job id in the reply to a command started with "_async": true; throws
    // RcloneError::emptyResponse when there is none.
    static qint64 jobId(const QByteArray& reply);

    QCoro::Task<void> makeDirectory(QString remote, CancellationToken cancel = {}) const;
    // Moves or renames a file within the drive; both paths are from the drive's root. A file
    // at `to` is replaced, always by the moved one: rclone would otherwise keep a destination
    // of equal size and time and delete the source. rclone refuses folders ("is a directory
    // not a file"); they move with moveDirectory().
    QCoro::Task<void> move(QString from, QString to, CancellationToken cancel = {},
                           Wait wait = Wait::reply) const;
    // Moves the folder `from` with everything in it to `to` ("sync/move"), into an empty folder
    // there or none. It runs as a job of the service, polled until it ends, so a long move is
    // not cut off by the silence limit. Empty folders left at `from` are removed; files left
    // there stay. Throws RcloneError::backend with rclone's text when the job fails.
    QCoro::Task<void> moveDirectory(QString from, QString to, CancellationToken cancel = {}) const;
    // Removes the folder `remote`, which must be empty ("operations/rmdir").
    QCoro::Task<void> removeDirectory(QString remote, CancellationToken cancel = {}) const;
    // Removes the empty folders at and beneath `remote`, never a file ("operations/rmdirs").
    QCoro::Task<void> removeEmptyDirectories(QString remote, CancellationToken cancel = {}) const;
    // Removes the folder `remote` with everything in it.
    QCoro::Task<void> purge(QString remote, CancellationToken cancel = {}) const;

    // --- Content ---

    // "a" joined with "b": "drive:" + "Docs/x.pdf" gives "drive:Docs/x.pdf", "drive:Backups" +
    // "x.pdf" gives "drive:Backups/x.pdf"; an empty "b" gives "a".
    static QString join(const QString& a, const QString& b);
    // Whether the service takes `path` as written: "" or segments that are neither empty (no
    // leading, trailing or doubled "/"), "." nor "..". The service resolves those, even beyond
    // the drive.
    static bool isSafeRemotePath(const QString& path);
    // Throws UnsafeRequestError unless `path` is "" or has no empty, "." or ".." segment.
    static void checkRemotePath(const QString& path);
    // What in `value` rclone's configuration file would not keep as it is, if anything: a line
    // break, a tab or another control character, or a quote that opens it.
    static std::optional<UnsafeSettingError::Flaw> settingFlaw(const QString& value);
    // Throws UnsafeSettingError for the first setting whose value has a flaw (or whose name is
    // not a plain name). Every request that sends a remote's settings runs it first.
    static void checkSettings(const Parameters& parameters);
    // Where the service serves the content of the object `remote`: /[fs]/path, each segment
    // percent-encoded. Throws UnsafeRequestError for a path with an empty, "." or ".." segment.
    QUrl contentURL(const QString& remote) const;

    // Downloads the whole object into a new file in the folder `into`, named by a fresh UUID,
    // and returns its path. Marks `progress` (if any) complete once the file is in place.
    QCoro::Task<QString> download(QString remote, QString into,
                                  std::shared_ptr<Progress> progress = nullptr,
                                  CancellationToken cancel = {}) const;
    // The bytes of `range` of the object, with the object's size as the reply gives it. An
    // empty range sends nothing and gives no bytes and no size.
    QCoro::Task<ContentPart> download(QString remote, ByteRange range,
                                      CancellationToken cancel = {}) const;
    // Takes a ranged download as it arrives: `begin` once, with the object's size as the reply
    // gives it, before any byte; then the bytes in order from the range's first. Either may
    // throw to end the download there; the exception reaches the caller.
    struct RangeReceiver {
        std::function<void(std::optional<qint64> objectSize)> begin;
        std::function<void(QByteArrayView bytes)> bytes;
    };
    // The bytes of `range` of the object, handed to `receiver` as they arrive over a kept
    // loopback connection (LoopbackHttp); returns how many came, fewer than asked for where the
    // object ends first. A reply cut short throws TransportError once the bytes that came have
    // been handed over. An empty range sends nothing.
    QCoro::Task<qint64> download(QString remote, ByteRange range, RangeReceiver receiver,
                                 CancellationToken cancel = {}) const;
    // Copies the local file `localPath` to `remote` on the drive, replacing what stands there
    // ("operations/copyfile" from the file's folder as a file system of the service's own
    // computer, which is this one): the service reads the file itself, and the copy keeps the
    // file's modification time where the drive keeps times. `progress` counts the bytes copied.
    QCoro::Task<void> copyLocalFile(QString localPath, QString remote, Wait wait,
                                    std::shared_ptr<Progress> progress = nullptr,
                                    CancellationToken cancel = {}) const;
    // Sets the modification time of the file `remote` of `size` bytes on the drive, never
    // making one nor writing its bytes, without a process of the service's own: from a
    // stand-in of the file made in `scratchFolder` (a private folder of this computer), which
    // "operations/copyfile" finds of the same size and so only sets the time. Throws
    // RcloneError::backend when the drive does not take the time that way: it sets times only
    // by uploading a file again, it refuses them, or its file is no longer of that size.
    // Returns whether the drive keeps times to the millisecond or finer: the file then holds
    // the time given exactly; otherwise it holds the time as finely as the drive keeps it.
    QCoro::Task<bool> setModificationTime(QString remote, QDateTime time, qint64 size,
                                          QString scratchFolder,
                                          CancellationToken cancel = {}) const;
    // Uploads the local file as `name` into the folder `toDirectory` of the drive, streaming it
    // from disk; `progress` counts the file's bytes sent. Throws FileError when the file cannot
    // be read, before anything is sent.
    QCoro::Task<void> upload(QString localPath, QString toDirectory, QString name,
                             std::shared_ptr<Progress> progress = nullptr,
                             CancellationToken cancel = {}) const;

private:
    // A call that changes the configuration ("config/create", "config/update",
    // "config/delete"), then "fscache/clear": the service keeps every file system it made, by
    // remote name, for as long as it is used, so a remote changed, or deleted and made again
    // under its name, would go on reaching the old place.
    QCoro::Task<QByteArray> changeConfig(QString path, QJsonObject body,
                                         CancellationToken cancel = {}) const;
    // The downloads as the service answers them, which the public ones explain.
    QCoro::Task<QString> downloadAnswered(QString remote, QString into,
                                          std::shared_ptr<Progress> progress,
                                          CancellationToken cancel) const;
    QCoro::Task<ContentPart> downloadAnswered(QString remote, ByteRange range,
                                              CancellationToken cancel) const;
    QCoro::Task<qint64> downloadAnswered(QString remote, ByteRange range, RangeReceiver receiver,
                                         CancellationToken cancel) const;

    struct Reply {
        std::optional<int> status;
        QByteArray body;
    };

    // Sends a JSON command and returns the reply without checking its status; throws
    // RcloneError::cancelled or RcloneError::unreachable.
    QCoro::Task<Reply> exchange(QString path, QByteArray body, CancellationToken cancel) const;
    // Sends a JSON command given as its text and returns the raw reply body.
    QCoro::Task<QByteArray> send(QString path, QByteArray body, CancellationToken cancel) const;
    // The base URL with `path` appended below its own path.
    QUrl commandURL(const QString& path) const;
    // Sends the command as a job of the service and waits until the job ends; `progress`
    // follows the bytes it moved. Throws RcloneError::backend with rclone's text when it fails.
    QCoro::Task<void> runJob(QString path, JsonText body, std::shared_ptr<Progress> progress,
                             CancellationToken cancel) const;
    QString fsOr(const std::optional<QString>& fs) const { return fs.value_or(fs_); }
    QCoro::Task<std::optional<RcloneEntry>> statWith(QString remote, QJsonObject options,
                                                     CancellationToken cancel) const;
    // `options` of a listing or stat, with the hash asked for when the client gives hashes.
    QCoro::Task<QJsonObject> withHashOption(QJsonObject options, CancellationToken cancel) const;
    // Whether the drive's storage, beneath its aliases and wrappers, takes a file's new time
    // as the file stands. Asked once per service and drive in a process.
    QCoro::Task<bool> setsTimesInPlace(CancellationToken cancel) const;
    // Whether the drive keeps file times to the millisecond or finer ("Precision" of
    // "operations/fsinfo"; a drive that keeps none reports a century). Asked once per service
    // and drive in a process.
    QCoro::Task<bool> keepsMilliseconds(CancellationToken cancel) const;
    // The type of hash listings of the drive give; none when it has no cheap one.
    QCoro::Task<std::optional<QString>> listingHashType(CancellationToken cancel) const;

    QUrl baseURL_;
    QString fs_;
    QString username_;
    QString password_;
    // The Authorization header's value, made once.
    QByteArray authorization_;
    bool contentHashes_ = false;
};

namespace detail {
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const;
};
// A reply owned by the request that made it; deleted later, once control is back in the loop.
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Waits for a reply while honouring a cancellation token. Returns the transport failure that
// ended it, if any: the token's cancellation (the platform's cancellation error), a time-out,
// or a connection failure, also one that cut a reply short after its status arrived.
QCoro::Task<std::optional<TransportError>> awaitReply(QNetworkReply* reply,
                                                      CancellationToken cancel);
// The reply's HTTP status; none when no HTTP response arrived.
std::optional<int> httpStatus(const QNetworkReply* reply);
}  // namespace detail

}  // namespace zephrilon
