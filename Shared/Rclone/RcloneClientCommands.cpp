// The JSON commands of the rc client and how their replies are read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Platform/Core/FileError.h"
#include "Platform/Core/JsonRead.h"
#include "Platform/Core/Progress.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/StorageIdentity.h"

namespace zephrilon {

namespace {

// Replies read loosely: bytes that are not JSON fail with the parser's reason; a top level
// that is not an object reads as an object without members, so every key is absent.
QJsonObject looseObject(const QByteArray& bytes) {
    return JsonRead::document(bytes).object();
}

// An optional member of a typed reply: absent or null gives none, another type fails.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return JsonRead::string(object, key);
}

// The services (by address) that answered that they have no "operations/hashsum": asked no
// more, as each such call is an error in the service's log.
class WithoutHashsum {
public:
    bool contains(const QUrl& service) {
        const QMutexLocker locker(&mutex_);
        return services_.contains(service);
    }
    void insert(const QUrl& service) {
        const QMutexLocker locker(&mutex_);
        services_.insert(service);
    }

private:
    QMutex mutex_;
    QSet<QUrl> services_;
};

WithoutHashsum& withoutHashsum() {
    static WithoutHashsum services;
    return services;
}

std::optional<QString> nonEmptyString(const QJsonValue& value) {
    if (!value.isString() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

// A count of "operations/about": a whole number, or the integer part of a fractional one.
std::optional<qint64> count(const QJsonValue& value) {
    if (const auto whole = JsonRead::integerValue(value)) {
        return whole;
    }
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double truncated = std::trunc(value.toDouble());
    // 2^63 is the first double beyond the range; NaN and the infinities fail these tests too.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        return std::nullopt;
    }
    return qint64(truncated);
}

QJsonObject parametersObject(const RcloneClient::Parameters& parameters) {
    QJsonObject object;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

// The body of a command waited for that moves, copies or deletes. rclone runs every command
// as a job and counts such work in a stats group named after the job ("job/<id>"), which
// rclone 1.60 never frees, each with a timer that wakes the service every second from then on:
// a copy of thousands of small files left it waking thousands of times a second, for good.
// These commands are counted in one group of the client's instead; a job followed for its
// progress ("_async") keeps a group of its own, deleted once the job has ended.
constexpr QStringView commandGroup = u"zephrilon";

QJsonObject counted(QJsonObject body) {
    body.insert(QStringLiteral("_group"), commandGroup.toString());
    return body;
}

JsonText counted(JsonText body) {
    body.string(QLatin1StringView("_group"), commandGroup);
    return body;
}

// The "_config" of commands that copy or move one file. Without IgnoreTimes rclone takes a
// destination of the same size and time for the source itself: a move keeps the destination
// and deletes the source, whose bytes are then gone; a copy leaves the destination as it was.
constexpr QByteArrayView ignoringTimes = R"({"IgnoreTimes":true})";

// What each drive of a service answered once, kept for the process's life.
template <typename Value>
class DriveAnswers {
public:
    std::optional<Value> find(const QString& drive) const {
        const QMutexLocker locker(&mutex_);
        const auto found = known_.constFind(drive);
        return found == known_.constEnd() ? std::nullopt : std::optional<Value>(*found);
    }
    void keep(const QString& drive, Value value) {
        const QMutexLocker locker(&mutex_);
        known_.insert(drive, std::move(value));
    }

private:
    mutable QMutex mutex_;
    QHash<QString, Value> known_;
};

// How a file's modification time is set without a process of its own: rclone 1.60.1's rc has
// no command for it ("operations/touch" came later; "core/command" would run `rclone touch`
// with the drive's remote and the file's path on a command line every user of the computer can
// read, and costs a process per file). "operations/copyfile" is given a stand-in for the file:
// an object of the file's size carrying the new time, in a crypt file system over a private
// folder of this computer, which has no hash in common with any drive. With RefreshTimes
// rclone then takes a destination of the same size for the source's bytes and only sets its
// time (Object.SetModTime, as `rclone mount` does). Anything else would make rclone copy the
// stand-in, and the copy fails as it opens the stand-in, which is no encrypted file, before
// the drive's file is touched: a file of another size (changed on the drive), one gone, or a
// drive that refuses to set the time. A drive whose backend sets times by deleting the file to
// upload it again (Dropbox's) is never given a stand-in: rclone would delete the file before
// the failed copy. Multi-thread copies, which open the destination first, are off.
constexpr QByteArrayView settingTimesConfig = R"({"RefreshTimes":true,"MultiThreadStreams":0})";

QJsonObject settingTimes() {
    return QJsonDocument::fromJson(settingTimesConfig.toByteArray()).object();
}

// Deeper chains of wrapped remotes are taken as loops.
constexpr int maximumRemoteChain = 16;

// Wrappers over one remote ("remote") that hand a time set on a file on to it.
bool passesTimesOn(const QString& type) {
    static const QStringList wrappers{QStringLiteral("alias"), QStringLiteral("crypt"),
                                      QStringLiteral("compress"), QStringLiteral("hasher"),
                                      QStringLiteral("chunker")};
    return wrappers.contains(type);
}

// Backends whose files take a new time as they stand, or that refuse it, in rclone 1.60.1:
// never by deleting a file to upload it again.
bool backendSetsTimesInPlace(const QString& type) {
    static const QStringList backends{
        QStringLiteral("local"),     QStringLiteral("sftp"),
        QStringLiteral("ftp"),       QStringLiteral("smb"),
        QStringLiteral("webdav"),    QStringLiteral("s3"),
        QStringLiteral("b2"),        QStringLiteral("drive"),
        QStringLiteral("onedrive"),  QStringLiteral("box"),
        QStringLiteral("azureblob"), QStringLiteral("google cloud storage"),
        QStringLiteral("swift"),     QStringLiteral("memory")};
    return backends.contains(type);
}

// The crypt file system over `folder` that reads each file "<name>.bin" in it as the object
// <name> of the size the file would have encrypted. Its password is a throwaway (rclone's
// obscured form of "standin"): no object of it is ever read.
QString standInFs(const QString& folder) {
    QString quoted = folder;
    quoted.replace(u'\'', QStringLiteral("''"));
    return QStringLiteral(
               ":crypt,filename_encryption=off,"
               "password='muhJ9tQjkGdTil02FT0ym6FKeJ-8cAg',remote='%1':")
        .arg(quoted);
}

// A stand-in for a file of `size` bytes with the modification time `time`: a sparse file of
// the size it would have encrypted (a 32-byte header and 16 bytes for each 64 KiB block begun),
// owner-only, removed with this.
struct StandIn {
    QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString path;

    StandIn(const QString& folder, qint64 size, const QDateTime& time)
        : path(QDir(folder).filePath(name + QStringLiteral(".bin"))) {
        const QByteArray local = QFile::encodeName(path);
        const int descriptor =
            ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (descriptor < 0) {
            throw FileError(QFileDevice::OpenError, path, QString::fromLocal8Bit(strerror(errno)));
        }
        // Times before 1970 too: whole seconds down, the milliseconds above them.
        const qint64 milliseconds = time.toMSecsSinceEpoch();
        qint64 seconds = milliseconds / 1000;
        qint64 rest = milliseconds % 1000;
        if (rest < 0) {
            rest += 1000;
            --seconds;
        }
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(rest * 1000000)}};
        const qint64 encrypted = 32 + size + (size + 65535) / 65536 * 16;
        if (::ftruncate(descriptor, encrypted) != 0 || ::futimens(descriptor, times) != 0) {
            const QString reason = QString::fromLocal8Bit(strerror(errno));
            ::close(descriptor);
            ::unlink(local.constData());
            throw FileError(QFileDevice::WriteError, path, reason);
        }
        ::close(descriptor);
    }
    ~StandIn() { ::unlink(QFile::encodeName(path).constData()); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
};

// The body naming one item of a drive.
QJsonObject fileBody(const QString& fs, const QString& remote) {
    return QJsonObject{{QStringLiteral("fs"), fs}, {QStringLiteral("remote"), remote}};
}

// The body of "config/update" of the remote `name`. `obscured`: the secrets among the
// parameters are obscured already, and stay as they are.
QJsonObject updateBody(const QString& name, const RcloneClient::Parameters& parameters,
                       bool obscured = false) {
    RcloneClient::checkSettings(parameters);
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("parameters"), parametersObject(parameters)},
        {QStringLiteral("opt"),
         QJsonObject{{obscured ? QStringLiteral("noObscure") : QStringLiteral("obscure"), true},
                     {QStringLiteral("nonInteractive"), true}}},
    };
}

// The body of "config/create": the same, with the remote's backend.
QJsonObject creationBody(const QString& name, const QString& type,
                         const RcloneClient::Parameters& parameters, bool obscured = false) {
    QJsonObject body = updateBody(name, parameters, obscured);
    body.insert(QStringLiteral("type"), type);
    return body;
}

// The typed reply of a listing-like command: an object whose `key` holds an array of objects.
template <typename T>
QList<T> decodeArray(const QByteArray& bytes, const QString& key) {
    QList<T> items;
    for (const QJsonValue& item : JsonRead::array(JsonRead::object(bytes), key)) {
        if (!item.isObject()) {
            throw DecodingError(QStringLiteral("an item of \"%1\" is not an object").arg(key));
        }
        items.append(T::fromJson(item.toObject()));
    }
    return items;
}

// How often a job of the service is asked whether it ended: soon at first (most end within
// moments), then less often.
constexpr std::chrono::milliseconds firstJobPoll{5};
constexpr std::chrono::milliseconds jobPollInterval{200};

QList<RcloneEntry> withoutUploadsInFlight(QList<RcloneEntry> entries) {
    entries.removeIf([](const RcloneEntry& entry) {
        return entry.name.startsWith(RcloneClient::temporaryUploadPrefix);
    });
    return entries;
}

// The hash in a reply of "operations/hashsum": the first word of the first line.
std::optional<QString> firstHash(const QJsonValue& hashsum) {
    if (!hashsum.isArray()) {
        return std::nullopt;
    }
    const QJsonArray lines = hashsum.toArray();
    for (const QJsonValue& line : lines) {
        if (!line.isString()) {
            return std::nullopt;
        }
    }
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    const QString first = lines.first().toString();
    qsizetype end = 0;
    while (end < first.size() && !first.at(end).isSpace()) {
        ++end;
    }
    if (end == 0) {
        return std::nullopt;
    }
    return first.left(end);
}

}  // namespace

RcloneClient::ConfigStep RcloneClient::ConfigStep::fromJson(const QByteArray& bytes) {
    const QJsonObject root = JsonRead::object(bytes);
    ConfigStep step;
    step.state = optionalString(root, QStringLiteral("State"));
    step.error = optionalString(root, QStringLiteral("Error"));
    const QJsonValue option = root.value(QStringLiteral("Option"));
    if (!option.isUndefined() && !option.isNull()) {
        const QJsonObject object = JsonRead::object(root, QStringLiteral("Option"));
        step.option = Option{optionalString(object, QStringLiteral("Name")),
                             optionalString(object, QStringLiteral("Help")),
                             optionalString(object, QStringLiteral("DefaultStr"))};
    }
    return step;
}

// Bodies are built before they are awaited: g++ 12 miscompiles braced initializer lists inside
// a co_await expression.

QCoro::Task<QList<Provider>> RcloneClient::providers(CancellationToken cancel) const {
    const QByteArray reply = co_await post(QStringLiteral("config/providers"), {}, cancel);
    co_return decodeArray<Provider>(reply, QStringLiteral("providers"));
}

QCoro::Task<void> RcloneClient::createRemote(QString name, QString type, Parameters parameters,
                                             CancellationToken cancel) const {
    const QJsonObject body = creationBody(name, type, parameters);
    co_await changeConfig(QStringLiteral("config/create"), body, cancel);
}

QCoro::Task<void> RcloneClient::createRemoteObscured(QString name, QString type,
                                                     Parameters parameters,
                                                     CancellationToken cancel) const {
    const QJsonObject body = creationBody(name, type, parameters, true);
    co_await changeConfig(QStringLiteral("config/create"), body, cancel);
}

QCoro::Task<QString> RcloneClient::obscure(QString clear, CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("clear"), clear}};
    const QByteArray reply = co_await post(QStringLiteral("core/obscure"), body, cancel);
    const QJsonValue obscured = looseObject(reply).value(QStringLiteral("obscured"));
    if (!obscured.isString()) {
        throw RcloneError::emptyResponse();
    }
    co_return obscured.toString();
}

QCoro::Task<RcloneClient::ConfigStep> RcloneClient::beginConfig(QString name, QString type,
                                                                Parameters parameters,
                                                                CancellationToken cancel) const {
    const QJsonObject body = creationBody(name, type, parameters);
    const QByteArray reply = co_await changeConfig(QStringLiteral("config/create"), body, cancel);
    co_return ConfigStep::fromJson(reply);
}

QCoro::Task<RcloneClient::ConfigStep> RcloneClient::continueConfig(QString name, QString state,
                                                                   QString answer,
                                                                   CancellationToken cancel) const {
    // rclone keeps some answers as settings (a sign-in's token).
    checkSettings({{QStringLiteral("result"), answer}});
    const QJsonObject body{
        {QStringLiteral("name"), name},
        {QStringLiteral("parameters"), QJsonObject()},
        {QStringLiteral("opt"), QJsonObject{{QStringLiteral("nonInteractive"), true},
                                            {QStringLiteral("continue"), true},
                                            {QStringLiteral("state"), state},
                                            {QStringLiteral("result"), answer}}},
    };
    const QByteArray reply = co_await changeConfig(QStringLiteral("config/update"), body, cancel);
    co_return ConfigStep::fromJson(reply);
}

QCoro::Task<void> RcloneClient::updateRemote(QString name, Parameters parameters,
                                             CancellationToken cancel) const {
    const QJsonObject body = updateBody(name, parameters);
    co_await changeConfig(QStringLiteral("config/update"), body, cancel);
}

QCoro::Task<void> RcloneClient::updateRemoteObscured(QString name, Parameters parameters,
                                                     CancellationToken cancel) const {
    const QJsonObject body = updateBody(name, parameters, true);
    co_await changeConfig(QStringLiteral("config/update"), body, cancel);
}

QCoro::Task<void> RcloneClient::deleteRemote(QString name, CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("name"), name}};
    co_await changeConfig(QStringLiteral("config/delete"), body, cancel);
}

QCoro::Task<QByteArray> RcloneClient::changeConfig(QString path, QJsonObject body,
                                                   CancellationToken cancel) const {
    const QByteArray reply = co_await post(std::move(path), std::move(body), cancel);
    co_await post(QStringLiteral("fscache/clear"), {}, std::move(cancel));
    co_return reply;
}

QCoro::Task<QStringList> RcloneClient::remoteNames(CancellationToken cancel) const {
    const QByteArray reply = co_await post(QStringLiteral("config/listremotes"), {}, cancel);
    QStringList names;
    for (const QJsonValue& name : looseObject(reply).value(QStringLiteral("remotes")).toArray()) {
        names.append(name.toString());
    }
    co_return names;
}

QCoro::Task<RcloneClient::Parameters> RcloneClient::remoteSettings(QString name,
                                                                   CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("name"), name}};
    const QByteArray reply = co_await post(QStringLiteral("config/get"), body, cancel);
    const QJsonObject root = looseObject(reply);
    Parameters settings;
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (it.value().isString()) {
            settings.insert(it.key(), it.value().toString());
        }
    }
    co_return settings;
}

QCoro::Task<RcloneClient::Parameters> RcloneClient::storedSettings(QString name, QString configFile,
                                                                   CancellationToken cancel) const {
    // rclone reads its file again when the file's time or size is no longer what it saw.
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(configFile);
    if (::stat(encoded.constData(), &status) == 0) {
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
        ::utimensat(AT_FDCWD, encoded.constData(), times, 0);
    }
    co_return co_await remoteSettings(name, cancel);
}

QCoro::Task<std::optional<RcloneEntry>> RcloneClient::stat(QString remote,
                                                           CancellationToken cancel) const {
    static const QJsonObject options{{QStringLiteral("noMimeType"), true}};
    return statWith(std::move(remote), options, std::move(cancel));
}

QCoro::Task<std::optional<RcloneEntry>> RcloneClient::statFile(QString remote,
                                                               CancellationToken cancel) const {
    static const QJsonObject options{{QStringLiteral("noMimeType"), true},
                                     {QStringLiteral("filesOnly"), true}};
    return statWith(std::move(remote), options, std::move(cancel));
}

RcloneClient RcloneClient::withContentHashes() const {
    RcloneClient client = *this;
    client.contentHashes_ = true;
    return client;
}

QCoro::Task<std::optional<QString>> RcloneClient::listingHashType(CancellationToken cancel) const {
    static DriveAnswers<std::optional<QString>> known;
    const QString key = baseURL_.toString() + u'\n' + fs_;
    if (const auto found = known.find(key)) {
        co_return *found;
    }
    const QJsonObject body{{QStringLiteral("fs"), fs_}};
    std::optional<QString> type;
    try {
        const QJsonObject info =
            looseObject(co_await post(QStringLiteral("operations/fsinfo"), body, cancel));
        const bool slow = info.value(QStringLiteral("Features"))
                              .toObject()
                              .value(QStringLiteral("SlowHash"))
                              .toBool(true);
        const QJsonArray hashes = info.value(QStringLiteral("Hashes")).toArray();
        if (!slow && !hashes.isEmpty() && hashes.first().isString()) {
            type = hashes.first().toString();
        }
    } catch (const std::exception&) {
        co_return std::nullopt;  // asked again next time; this listing goes without
    }
    known.keep(key, type);
    co_return type;
}

QCoro::Task<QJsonObject> RcloneClient::withHashOption(QJsonObject options,
                                                      CancellationToken cancel) const {
    if (!contentHashes_) {
        co_return options;
    }
    if (const std::optional<QString> type = co_await listingHashType(std::move(cancel))) {
        options.insert(QStringLiteral("showHash"), true);
        options.insert(QStringLiteral("hashTypes"), QJsonArray{*type});
    }
    co_return options;
}

QCoro::Task<std::optional<RcloneEntry>> RcloneClient::statWith(QString remote, QJsonObject options,
                                                               CancellationToken cancel) const {
    const RcloneClient self = *this;  // the request goes out after the first wait
    // A client that gives no hashes sends the options as they are, without a wait.
    QJsonObject withHash = std::move(options);
    if (self.contentHashes_) {
        withHash = co_await self.withHashOption(std::move(withHash), cancel);
    }
    const JsonText body =
        JsonText()
            .string(QLatin1StringView("fs"), self.fs_)
            .string(QLatin1StringView("remote"), remote)
            .json(QLatin1StringView("opt"), QJsonDocument(withHash).toJson(QJsonDocument::Compact));
    const QByteArray reply =
        co_await self.send(QStringLiteral("operations/stat"), body.text(), cancel);
    // Nothing at the path (nor a folder on the way to it) is {"item": null}.
    const QJsonValue item = JsonRead::object(reply).value(QStringLiteral("item"));
    if (item.isNull() || item.isUndefined()) {
        co_return std::nullopt;
    }
    if (!item.isObject()) {
        throw DecodingError(QStringLiteral("\"item\" is not an object"));
    }
    co_return RcloneEntry::fromJson(item.toObject());
}

QCoro::Task<QList<RcloneEntry>> RcloneClient::list(QString remote, CancellationToken cancel) const {
    const RcloneClient self = *this;  // the request goes out after the first wait
    QJsonObject body = fileBody(fs_, remote);
    // Built before it is awaited: g++ 12 miscompiles a braced initializer inside a co_await
    // expression.
    const QJsonObject options{{QStringLiteral("noMimeType"), true}};
    body.insert(QStringLiteral("opt"), co_await self.withHashOption(options, cancel));
    const QByteArray reply = co_await self.post(QStringLiteral("operations/list"), body, cancel);
    QList<RcloneEntry> entries =
        withoutUploadsInFlight(decodeArray<RcloneEntry>(reply, QStringLiteral("list")));
    if (entries.isEmpty()) {
        if (std::optional<RcloneError> refusal =
                co_await self.refusalOnThisComputer(remote, true, cancel)) {
            throw *refusal;
        }
    }
    co_return entries;
}

QCoro::Task<std::optional<RcloneError>> RcloneClient::refusalOnThisComputer(
    QString remote, bool isFolder, CancellationToken cancel) const {
    const std::optional<LocalFolder::Refusal> refusal =
        co_await LocalFolder::refusal(*this, fs_, std::move(remote), isFolder);
    if (cancel.isCancelled()) {
        throw RcloneError::cancelled();
    }
    if (!refusal) {
        co_return std::nullopt;
    }
    co_return RcloneError::backend(
        500,
        QStringLiteral("open %1: %2")
            .arg(refusal->place, refusal->error == EPERM ? QStringLiteral("operation not permitted")
                                                         : QStringLiteral("permission denied")));
}

QCoro::Task<QList<RcloneEntry>> RcloneClient::listFiles(QString remote,
                                                        CancellationToken cancel) const {
    const RcloneClient self = *this;  // the request goes out after the first wait
    QJsonObject body = fileBody(fs_, remote);
    const QJsonObject options{{QStringLiteral("noMimeType"), true},
                              {QStringLiteral("recurse"), true},
                              {QStringLiteral("filesOnly"), true}};
    body.insert(QStringLiteral("opt"), co_await self.withHashOption(options, cancel));
    const QByteArray reply = co_await self.post(QStringLiteral("operations/list"), body, cancel);
    co_return withoutUploadsInFlight(decodeArray<RcloneEntry>(reply, QStringLiteral("list")));
}

QCoro::Task<void> RcloneClient::deleteFile(QString remote, CancellationToken cancel) const {
    const QJsonObject body = counted(fileBody(fs_, remote));
    co_await post(QStringLiteral("operations/deletefile"), body, cancel);
}

QCoro::Task<QMap<QString, bool>> RcloneClient::features(std::optional<QString> fs,
                                                        CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("fs"), fsOr(fs)}};
    const QByteArray reply = co_await post(QStringLiteral("operations/fsinfo"), body, cancel);
    const QJsonValue features = looseObject(reply).value(QStringLiteral("Features"));
    QMap<QString, bool> flags;
    const QJsonObject object = features.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isBool()) {
            co_return QMap<QString, bool>();
        }
        flags.insert(it.key(), it.value().toBool());
    }
    co_return flags;
}

QCoro::Task<RcloneClient::FsInfo> RcloneClient::fsInfo(std::optional<QString> fs,
                                                       CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("fs"), fsOr(fs)}};
    const QByteArray reply = co_await post(QStringLiteral("operations/fsinfo"), body, cancel);
    const QJsonObject root = JsonRead::object(reply);
    const QJsonValue description = root.value(QStringLiteral("String"));
    co_return FsInfo{JsonRead::string(root, QStringLiteral("Name")),
                     JsonRead::string(root, QStringLiteral("Root")),
                     description.isString() ? description.toString() : QString()};
}

QCoro::Task<QStringList> RcloneClient::supportedHashes(std::optional<QString> fs,
                                                       CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("fs"), fsOr(fs)}};
    const QByteArray reply = co_await post(QStringLiteral("operations/fsinfo"), body, cancel);
    const QJsonValue hashes = looseObject(reply).value(QStringLiteral("Hashes"));
    QStringList names;
    for (const QJsonValue& name : hashes.toArray()) {
        if (!name.isString()) {
            co_return QStringList();
        }
        names.append(name.toString());
    }
    co_return names;
}

QCoro::Task<QStringList> RcloneClient::encodedNames(QStringList names, std::optional<QString> fs,
                                                    CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("command"), QStringLiteral("encode")},
                           {QStringLiteral("fs"), fsOr(fs)},
                           {QStringLiteral("arg"), QJsonArray::fromStringList(names)}};
    const QByteArray reply = co_await post(QStringLiteral("backend/command"), body, cancel);
    QStringList encoded;
    for (const QJsonValue& name :
         JsonRead::array(JsonRead::object(reply), QStringLiteral("result"))) {
        if (!name.isString()) {
            throw DecodingError(QStringLiteral("an encoded name is not text"));
        }
        encoded.append(name.toString());
    }
    if (encoded.size() != names.size()) {
        throw DecodingError(QStringLiteral("the encoded names do not match those asked"));
    }
    co_return encoded;
}

QCoro::Task<QString> RcloneClient::publicLink(QString remote, std::optional<QString> fs,
                                              std::optional<double> expire,
                                              CancellationToken cancel) const {
    QJsonObject body = fileBody(fsOr(fs), remote);
    if (expire) {
        // Sent in whole seconds, as rclone's duration text: 86400 gives "86400s".
        const double seconds = std::trunc(*expire);
        if (!(seconds >= -9223372036854775808.0 && seconds < 9223372036854775808.0)) {
            throw std::invalid_argument("a link's expiry must be a finite number of seconds");
        }
        body.insert(QStringLiteral("expire"), QString::number(qint64(seconds)) + u's');
    }
    const QByteArray reply = co_await post(QStringLiteral("operations/publiclink"), body, cancel);
    const auto url = nonEmptyString(looseObject(reply).value(QStringLiteral("url")));
    if (!url) {
        throw RcloneError::emptyResponse();
    }
    co_return *url;
}

QCoro::Task<RcloneClient::Usage> RcloneClient::about(std::optional<QString> fs,
                                                     CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("fs"), fsOr(fs)}};
    const QByteArray reply = co_await post(QStringLiteral("operations/about"), body, cancel);
    const QJsonObject root = looseObject(reply);
    co_return Usage{count(root.value(QStringLiteral("used"))),
                    count(root.value(QStringLiteral("free"))),
                    count(root.value(QStringLiteral("total")))};
}

QCoro::Task<std::optional<QString>> RcloneClient::hash(QString remote, QString type,
                                                       std::optional<QString> fs,
                                                       CancellationToken cancel) const {
    const QString drive = fsOr(fs);
    const RcloneClient self = *this;  // the fallback below is sent after the first wait
    const QJsonObject body{{QStringLiteral("fs"), join(drive, remote)},
                           {QStringLiteral("hashType"), type},
                           {QStringLiteral("download"), false}};
    if (!withoutHashsum().contains(baseURL_)) {
        const Reply reply =
            co_await exchange(QStringLiteral("operations/hashsum"),
                              QJsonDocument(body).toJson(QJsonDocument::Compact), cancel);
        const bool noSuchMethod =
            reply.status == 404 &&
            backendMessage(reply.body).value_or(QString()).contains(u"couldn't find method");
        if (!noSuchMethod) {
            check(reply.status, reply.body);
            co_return firstHash(looseObject(reply.body).value(QStringLiteral("hashsum")));
        }
        withoutHashsum().insert(self.baseURL_);
    }

    // rclone before 1.62 has no "operations/hashsum" and answers 404 "couldn't find method",
    // which it logs as an error: asked once per service, then no more.
    // "operations/stat" gives the same stored hash of one file: a missing file comes back as a
    // null item, and a hash the backend does not keep is left out; both mean no hash.
    QJsonObject stat = fileBody(drive, remote);
    stat.insert(QStringLiteral("opt"), QJsonObject{
                                           {QStringLiteral("showHash"), true},
                                           {QStringLiteral("hashTypes"), QJsonArray{type}},
                                           {QStringLiteral("filesOnly"), true},
                                           {QStringLiteral("noMimeType"), true},
                                       });
    const QByteArray statReply =
        co_await self.post(QStringLiteral("operations/stat"), stat, cancel);
    const QJsonObject item = looseObject(statReply).value(QStringLiteral("item")).toObject();
    co_return nonEmptyString(item.value(QStringLiteral("Hashes")).toObject().value(type));
}

QCoro::Task<RcloneClient::JobState> RcloneClient::jobStatus(qint64 jobId,
                                                            CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("jobid"), jobId}};
    const QByteArray reply = co_await post(QStringLiteral("job/status"), body, cancel);
    const QJsonObject root = looseObject(reply);
    const QJsonValue finished = root.value(QStringLiteral("finished"));
    const QJsonValue success = root.value(QStringLiteral("success"));
    co_return JobState{finished.isBool() && finished.toBool(), success.isBool() && success.toBool(),
                       nonEmptyString(root.value(QStringLiteral("error")))};
}

QCoro::Task<void> RcloneClient::stopJob(qint64 jobId, CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("jobid"), jobId}};
    co_await post(QStringLiteral("job/stop"), body, cancel);
}

QCoro::Task<qint64> RcloneClient::processId(CancellationToken cancel) const {
    const QByteArray reply = co_await post(QStringLiteral("core/pid"), QJsonObject(), cancel);
    const auto pid = JsonRead::integerValue(looseObject(reply).value(QStringLiteral("pid")));
    if (!pid) {
        throw RcloneError::emptyResponse();
    }
    co_return *pid;
}

QCoro::Task<RcloneClient::TransferStats> RcloneClient::stats(QString group,
                                                             CancellationToken cancel) const {
    const QJsonObject body{{QStringLiteral("group"), group}};
    const QByteArray reply = co_await post(QStringLiteral("core/stats"), body, cancel);
    const QJsonObject root = looseObject(reply);
    co_return TransferStats{count(root.value(QStringLiteral("bytes"))).value_or(0),
                            count(root.value(QStringLiteral("totalBytes"))).value_or(0)};
}

QCoro::Task<void> RcloneClient::forgetGroup(QString group) const {
    const QJsonObject body{{QStringLiteral("group"), group}};
    try {
        co_await post(QStringLiteral("core/stats-delete"), body, {});
    } catch (...) {
        // Only memory and a timer of the service's are at stake, until it restarts.
    }
}

qint64 RcloneClient::jobId(const QByteArray& reply) {
    const auto id = JsonRead::integerValue(looseObject(reply).value(QStringLiteral("jobid")));
    if (!id) {
        throw RcloneError::emptyResponse();
    }
    return *id;
}

QCoro::Task<void> RcloneClient::makeDirectory(QString remote, CancellationToken cancel) const {
    const QJsonObject body = fileBody(fs_, remote);
    co_await post(QStringLiteral("operations/mkdir"), body, cancel);
}

QCoro::Task<void> RcloneClient::runJob(QString path, JsonText body,
                                       std::shared_ptr<Progress> progress,
                                       CancellationToken cancel) const {
    const RcloneClient self = *this;  // polled after the first wait
    body.boolean(QLatin1StringView("_async"), true);
    const qint64 job = jobId(co_await send(path, body.text(), cancel));
    const QString group = QStringLiteral("job/%1").arg(job);
    std::chrono::milliseconds pause = firstJobPoll;
    for (;;) {
        if (!co_await sleepFor(pause, cancel)) {
            throw RcloneError::cancelled();
        }
        pause = std::min(pause * 2, jobPollInterval);
        const JobState state = co_await self.jobStatus(job, cancel);
        if (state.finished) {
            co_await self.forgetGroup(group);
            if (!state.success) {
                throw RcloneError::backend(500, state.error.value_or(QStringLiteral("failed")));
            }
            break;
        }
        if (progress) {
            progress->setCompletedUnitCount((co_await self.stats(group, cancel)).bytes);
        }
    }
}

QCoro::Task<void> RcloneClient::move(QString from, QString to, CancellationToken cancel,
                                     Wait wait) const {
    const JsonText body = JsonText()
                              .string(QLatin1StringView("srcFs"), fs_)
                              .string(QLatin1StringView("srcRemote"), from)
                              .string(QLatin1StringView("dstFs"), fs_)
                              .string(QLatin1StringView("dstRemote"), to)
                              .json(QLatin1StringView("_config"), ignoringTimes);
    if (wait == Wait::job) {
        co_await runJob(QStringLiteral("operations/movefile"), body, nullptr, cancel);
    } else {
        co_await send(QStringLiteral("operations/movefile"), counted(body).text(), cancel);
    }
}

QCoro::Task<void> RcloneClient::copyLocalFile(QString localPath, QString remote, Wait wait,
                                              std::shared_ptr<Progress> progress,
                                              CancellationToken cancel) const {
    checkRemotePath(remote);
    const QFileInfo file(localPath);
    if (!file.isAbsolute() || !file.isFile()) {
        throw FileError(QFileDevice::OpenError, localPath, QStringLiteral("no such file"));
    }
    if (progress) {
        progress->setTotalUnitCount(file.size());
    }
    const JsonText body = JsonText()
                              .string(QLatin1StringView("srcFs"), file.absolutePath())
                              .string(QLatin1StringView("srcRemote"), file.fileName())
                              .string(QLatin1StringView("dstFs"), fs_)
                              .string(QLatin1StringView("dstRemote"), remote)
                              .json(QLatin1StringView("_config"), ignoringTimes);
    if (wait == Wait::job) {
        co_await runJob(QStringLiteral("operations/copyfile"), body, progress, cancel);
    } else {
        co_await send(QStringLiteral("operations/copyfile"), counted(body).text(), cancel);
    }
    if (progress) {
        progress->setCompletedUnitCount(file.size());
    }
}

QCoro::Task<bool> RcloneClient::setModificationTime(QString remote, QDateTime time, qint64 size,
                                                    QString scratchFolder,
                                                    CancellationToken cancel) const {
    checkRemotePath(remote);
    const RcloneClient self = *this;  // used after the first wait
    if (!co_await self.setsTimesInPlace(cancel)) {
        throw RcloneError::backend(0, QStringLiteral("the drive sets a file's time only by "
                                                     "uploading the file again"));
    }
    const StandIn standIn(scratchFolder, size, time);
    const QJsonObject body{{QStringLiteral("srcFs"), standInFs(scratchFolder)},
                           {QStringLiteral("srcRemote"), standIn.name},
                           {QStringLiteral("dstFs"), self.fs_},
                           {QStringLiteral("dstRemote"), remote},
                           {QStringLiteral("_config"), settingTimes()}};
    try {
        co_await self.post(QStringLiteral("operations/copyfile"), counted(body), cancel);
    } catch (const RcloneError& error) {
        if (error.kind() == RcloneError::Case::backend &&
            error.message().contains(QLatin1String("failed to open source object"))) {
            throw RcloneError::backend(error.status(),
                                       QStringLiteral("the drive takes the time only with the "
                                                      "file's bytes, or the file changed there"));
        }
        throw;
    }
    co_return co_await self.keepsMilliseconds(cancel);
}

QCoro::Task<bool> RcloneClient::keepsMilliseconds(CancellationToken cancel) const {
    static DriveAnswers<bool> known;
    const QString key = baseURL_.toString() + u'\n' + fs_;
    if (const auto found = known.find(key)) {
        co_return *found;
    }
    const QJsonObject body{{QStringLiteral("fs"), fs_}};
    const QByteArray reply = co_await post(QStringLiteral("operations/fsinfo"), body, cancel);
    const QJsonValue precision = looseObject(reply).value(QStringLiteral("Precision"));
    constexpr double millisecond = 1e6;  // in nanoseconds
    const bool fine =
        precision.isDouble() && precision.toDouble() > 0 && precision.toDouble() <= millisecond;
    known.keep(key, fine);
    co_return fine;
}

QCoro::Task<bool> RcloneClient::setsTimesInPlace(CancellationToken cancel) const {
    static DriveAnswers<bool> known;
    const QString key = baseURL_.toString() + u'\n' + fs_;
    if (const auto found = known.find(key)) {
        co_return *found;
    }
    const RcloneClient self = *this;  // used after the first wait
    QString remote = self.fs_;
    bool inPlace = false;
    for (int depth = 0; depth < maximumRemoteChain; ++depth) {
        QString type;
        QString beneath;
        const qsizetype colon = remote.indexOf(u':', 1);
        if (colon < 0 || remote.startsWith(u'/')) {
            type = QStringLiteral("local");
        } else if (remote.startsWith(u':')) {
            // An on-the-fly backend (":local,no_set_modtime:"): the remote a wrapper of this kind
            // names among its options is not followed.
            type = remote.mid(1, colon - 1).section(u',', 0, 0);
        } else {
            const Parameters settings =
                co_await self.remoteSettings(remote.left(colon).section(u',', 0, 0), cancel);
            type = settings.value(QStringLiteral("type"));
            beneath = settings.value(QStringLiteral("remote"));
        }
        if (passesTimesOn(type) && !beneath.isEmpty()) {
            remote = beneath;
            continue;
        }
        inPlace = backendSetsTimesInPlace(type);
        break;
    }
    known.keep(key, inPlace);
    co_return inPlace;
}

QCoro::Task<void> RcloneClient::moveDirectory(QString from, QString to,
                                              CancellationToken cancel) const {
    const RcloneClient self = *this;  // used after the first wait
    const JsonText body = JsonText()
                              .string(QLatin1StringView("srcFs"), join(fs_, from))
                              .string(QLatin1StringView("dstFs"), join(fs_, to))
                              .boolean(QLatin1StringView("deleteEmptySrcDirs"), true);
    co_await runJob(QStringLiteral("sync/move"), body, nullptr, cancel);
    // rclone leaves the source's own folder behind, empty, when it moved the files one by one.
    const std::optional<RcloneEntry> left = co_await self.stat(from, cancel);
    if (left && left->isDirectory) {
        co_await self.removeEmptyDirectories(from, cancel);
    }
}

QCoro::Task<void> RcloneClient::removeDirectory(QString remote, CancellationToken cancel) const {
    const QJsonObject body = counted(fileBody(fs_, remote));
    co_await post(QStringLiteral("operations/rmdir"), body, cancel);
}

QCoro::Task<void> RcloneClient::removeEmptyDirectories(QString remote,
                                                       CancellationToken cancel) const {
    QJsonObject body = counted(fileBody(fs_, remote));
    body.insert(QStringLiteral("leaveRoot"), false);
    co_await post(QStringLiteral("operations/rmdirs"), body, cancel);
}

QCoro::Task<void> RcloneClient::purge(QString remote, CancellationToken cancel) const {
    const QJsonObject body = counted(fileBody(fs_, remote));
    co_await post(QStringLiteral("operations/purge"), body, cancel);
}

}  // namespace zephrilon
