/*
 * Serves a domain's replicated extension through a current instance, made again when the drive's
 * endpoint or remote in "runtime.json" changes or the catalog file's identity does; each request
 * copies `current_` first, so it ends on the instance it started on. A request that reaches the
 * drive checks requireConnection, then runs inside reaching(), whose Call token is cancelled by
 * the caller or by `cut_`. While the call lasts, watch() probes the drive through reachable(),
 * which shares one Probe among every waiter. A probe that finds the drive unreachable persists the
 * state, cancels `cut_` so calls under way end with ENETDOWN, and starts probeUntilReached, which
 * reconnects once the drive answers. Downloads and uploads are counted in `transfers_`.
 */
#include "FileProvider/Host/ServedExtension.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <type_traits>

#include "FileProvider/Host/ErrnoMapping.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// The container changes often (the catalog's files); "runtime.json" is read once things settle.
constexpr auto recheckDelay = 100ms;
// How often an upload's bytes sent are taken into the transfer figures.
constexpr auto progressInterval = 100ms;
// A call to the drive that lasts this long has the drive probed, and again as long as it
// lasts; a probe that has no answer within its time-out finds the drive unreachable. So no
// call waits much longer than the two together for a drive that cannot be reached.
constexpr auto probeAfter = 2s;
constexpr auto probeTimeout = 3s;
// How often a drive that cannot be reached is probed.
constexpr auto probeInterval = 3s;
// The name the probe looks at: a look at one name answers at once from any drive that can be
// reached, whether or not something of that name is there.
const QString probeName = RcloneClient::temporaryUploadPrefix + QStringLiteral("probe");
const QString unreachableReason = QStringLiteral("The drive cannot be reached");

// The service's texts for a drive it cannot reach: a connection refused, a time-out, a name
// that does not resolve, no way to the host.
bool cannotReach(const QString& message) {
    // Matched as substrings, ignoring case: "dial tcp: Connection Refused" matches the first text,
    // and any message holding "timeout" matches the third.
    static const char* const texts[] = {
        "connection refused", "no such host",           "timeout",
        "timed out",          "network is unreachable", "no route to host"};
    return std::any_of(std::begin(texts), std::end(texts), [&](const char* text) {
        return message.contains(QLatin1String(text), Qt::CaseInsensitive);
    });
}

// Runs `make` (the call, given its token) as a call to the drive.
template <typename T, typename Make>
QCoro::Task<T> reaching(ServedExtension& extension, CancellationToken cancel, Make make) {
    // Held until the coroutine ends, after foundUnreachable has read wasCut(); its destruction
    // cancels ended(), which stops watch() from probing for this call.
    const std::unique_ptr<ServedExtension::Call> call = extension.beginCall(cancel);
    // The failure is kept and examined after the handler, because a coroutine may not co_await
    // inside a catch block.
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await make(call->token());
            co_return;
        } else {
            co_return co_await make(call->token());
        }
    } catch (...) {
        error = std::current_exception();
    }
    // When the drive was found unreachable during the call, whatever the call threw gives way to
    // ENETDOWN; otherwise the failure goes on unchanged.
    if (co_await extension.foundUnreachable(*call, error)) {
        throw FileSystemError(ENETDOWN);
    }
    // Reached only with a caught failure, since both branches of the try co_return.
    std::rethrow_exception(error);
}

}  // namespace

// Combines the caller's token and the `cut_` copy into `token_`: a source already cancelled
// cancels it at once, as its signal will not come again. The connections use `links_` as context,
// so they are dropped with the Call. The copy of `cut_` stays the one this call began with even
// after the extension replaces its own, so wasCut() keeps telling whether the drive was found
// unreachable during this call.
ServedExtension::Call::Call(const CancellationToken& cancel, CancellationToken cut)
    : cut_(std::move(cut)) {
    const CancellationToken* sources[] = {&cancel, &cut_};
    for (const CancellationToken* source : sources) {
        if (source->isCancelled()) {
            token_.cancel();
        }
        QObject::connect(source->notifier(), &detail::CancellationState::cancelRequested, &links_,
                         [token = token_] { token.cancel(); });
    }
}

// Ends the watch() loop started for this call in beginCall.
ServedExtension::Call::~Call() {
    ended_.cancel();
}

// A state file that opens leaves the domain disconnected, whatever reason it holds. One written by
// disconnect() has no "unreachable" key, so it reads as false and the app's disconnection is kept
// without probing; one written by becameUnreachable() restarts probing.
ServedExtension::ServedExtension(FileProviderDomain domain, QString stateFolder, Make make)
    : domain_(std::move(domain)), stateFolder_(std::move(stateFolder)), make_(std::move(make)) {
    configuration_ = readConfiguration();
    makeInstance();
    QFile state(statePath());
    if (state.open(QIODevice::ReadOnly)) {
        const QJsonObject object = QJsonDocument::fromJson(state.readAll()).object();
        reason_ = object.value(QStringLiteral("reason")).toString();
        unreachable_ = object.value(QStringLiteral("unreachable")).toBool();
        qCInfo(lcHost, "disconnected: %s", qUtf8Printable(*reason_));
        if (unreachable_) {
            // Started and left to run; it first waits probeInterval before its first probe.
            probeUntilReached();
        }
    }
    // A burst of directory changes gives one check: the timer is started only when idle, so
    // changes at 0, 40 and 90 ms lead to a single check at 100 ms.
    recheck_.setSingleShot(true);
    recheck_.setInterval(recheckDelay);
    QObject::connect(&recheck_, &QTimer::timeout, [this] { checkConfiguration(); });
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, [this] {
        if (!recheck_.isActive()) {
            recheck_.start();
        }
    });
}

ServedExtension::~ServedExtension() = default;

// The folder holding "runtime.json" is watched, not the file, so a file replaced by a rename is
// still seen. Nothing is watched when there is no default path.
void ServedExtension::followConfiguration() {
    if (const auto path = RuntimeConfig::defaultURL()) {
        watcher_.addPath(QFileInfo(*path).absolutePath());
    }
}

// Without the drive in the configuration the result has no client and an empty key; two such
// readings compare equal, so no new instance is made.
ServedExtension::Configuration ServedExtension::readConfiguration() const {
    const auto config = RuntimeConfig::readDefault();
    const auto drive = config ? config->drive(domain_.identifier) : std::nullopt;
    if (!drive) {
        return {};
    }
    const RuntimeConfig::Endpoint& endpoint = config->endpoint;
    // The key joins port, user, token and remote with a NUL character, so a change in any of the
    // four changes the key and no two fields can run together.
    return {
        RcloneClient(endpoint.baseURL(), drive->remote, endpoint.user, endpoint.token),
        QStringList{QString::number(endpoint.port), endpoint.user, endpoint.token, drive->remote}
            .join(QChar(0))};
}

void ServedExtension::makeInstance() {
    // The file is named before the instance opens it: should it be set aside in between, the
    // next check makes one instance more rather than one too few.
    const QString catalog = Catalog::defaultURL();
    catalogFile_ = CatalogFile::identityOf(catalog);
    // The instance replaced here lives on while requests hold a copy of it.
    current_ = make_(domain_);
    if (!catalogFile_) {
        catalogFile_ = CatalogFile::identityOf(catalog);  // the instance made it
    }
}

// Returns false, doing nothing, when the key and the catalog identity are both unchanged.
bool ServedExtension::checkConfiguration() {
    Configuration configuration = readConfiguration();
    const bool newCatalog = CatalogFile::identityOf(Catalog::defaultURL()) != catalogFile_;
    if (configuration.key == configuration_.key && !newCatalog) {
        return false;
    }
    if (newCatalog) {
        qCInfo(lcHost, "the catalog was set aside; serving from a new extension instance");
    } else {
        qCInfo(lcHost,
               "the service's configuration changed; serving from a new extension instance");
    }
    configuration_ = std::move(configuration);
    // Requests under way keep the instance they started on.
    const std::shared_ptr<FileProviderReplicatedExtension> previous = current_;
    makeInstance();
    // Invalidated only after the new instance is in place.
    previous->invalidate();
    // The callback follows a new catalog only, not a change of endpoint or remote.
    if (newCatalog && catalogReplaced_) {
        catalogReplaced_();
    }
    return true;
}

QString ServedExtension::statePath() const {
    return Paths::join(stateFolder_, QLatin1String(FileProviderHost::connectionStateFile));
}

// The state is written before memory changes: should writePrivate throw, the domain stays as it
// was. Clearing `unreachable_` stops probeUntilReached and probeNow from reconnecting on their
// own, and the file has no "unreachable" key, so a restarted host does not probe.
void ServedExtension::disconnect(const QString& reason, bool temporary) {
    const QJsonObject state{{QStringLiteral("reason"), reason},
                            {QStringLiteral("temporary"), temporary}};
    AtomicFile::writePrivate(statePath(), QJsonDocument(state).toJson(QJsonDocument::Compact));
    reason_ = reason;
    unreachable_ = false;
    qCInfo(lcHost, "disconnected: %s", qUtf8Printable(reason));
}

// Logs only when the domain was disconnected; clearing `unreachable_` also ends any probing loop.
void ServedExtension::reconnect() {
    QFile::remove(statePath());
    if (reason_) {
        qCInfo(lcHost, "reconnected");
    }
    reason_.reset();
    unreachable_ = false;
}

// Each call gets the `cut_` token current now; watch() is started and not awaited, running until
// the call ends.
std::unique_ptr<ServedExtension::Call> ServedExtension::beginCall(const CancellationToken& cancel) {
    auto call = std::make_unique<Call>(cancel, cut_);
    watch(call->ended());
    return call;
}

// A call already cut, or a domain already disconnected, needs no probe. Otherwise a
// serverUnreachable failure awaits a probe: if it finds the drive unreachable, becameUnreachable
// cancels the shared `cut_` before the probe completes, so wasCut() is true when read below.
QCoro::Task<bool> ServedExtension::foundUnreachable(const Call& call, std::exception_ptr error) {
    // A failure that may be the drive's, not the request's.
    if (!call.wasCut() && isConnected() &&
        ErrnoMapping::providerCode(error) == FileProviderError::Code::serverUnreachable) {
        co_await reachable();
    }
    co_return call.wasCut();
}

// Each pass waits probeAfter unless the call ends first: with probes that answer at once, a call
// lasting 5 s has the drive probed at about 2 s and 4 s. `alive` is checked after the wait, since
// the extension may be gone by then.
QCoro::Task<void> ServedExtension::watch(CancellationToken ended) {
    const std::weak_ptr<int> alive = alive_;
    while (co_await sleepFor(probeAfter, ended)) {
        if (alive.expired() || !isConnected()) {
            co_return;
        }
        // A drive found unreachable has already been disconnected, and the call cut; nothing is
        // left to watch.
        const bool answers = co_await reachable();
        if (!answers) {
            co_return;
        }
    }
}

// Callers that arrive while a probe runs await the same Probe; only the first starts runProbe. The
// local copy keeps the Probe alive after `probing_` is reset, and the wait is given a fresh token,
// so nothing cancels it.
QCoro::Task<bool> ServedExtension::reachable() {
    std::shared_ptr<Probe> probe = probing_;
    if (!probe) {
        probe = probing_ = std::make_shared<Probe>();
        runProbe(probe);
    }
    co_await probe->done.wait(CancellationToken());
    co_return probe->reachable;
}

// `probing_` is reset only when it still is this probe, so a probe started later is not dropped.
// becameUnreachable runs before done.set(), so waiters resume with `cut_` already cancelled. A
// service that is down counts as reachable here: it leaves the domain connected. The result is set
// even when the extension is gone, since waiters hold the Probe.
QCoro::Task<void> ServedExtension::runProbe(std::shared_ptr<Probe> probe) {
    const std::weak_ptr<int> alive = alive_;
    const Reach reach = co_await probeDrive();
    if (!alive.expired()) {
        if (probing_ == probe) {
            probing_.reset();
        }
        if (reach == Reach::unreachable && isConnected()) {
            becameUnreachable();
        }
    }
    probe->reachable = reach != Reach::unreachable;
    probe->done.set();
}

// The client is copied so a configuration change during the await does not touch this probe. The
// timer is local, so it cannot fire after the coroutine ends.
QCoro::Task<ServedExtension::Reach> ServedExtension::probeDrive() {
    if (!configuration_.client) {
        co_return Reach::reachable;  // nothing to reach: every request fails on its own
    }
    const RcloneClient client = *configuration_.client;
    CancellationToken deadline;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [deadline] { deadline.cancel(); });
    timer.start(probeTimeout);
    try {
        co_await client.statFile(probeName, deadline);
        co_return Reach::reachable;
    } catch (const RcloneError& error) {
        // A probe that ran out of time finds the drive unreachable whatever the error; so does a
        // backend or bad-status error whose message reads as a connection failure.
        if (deadline.isCancelled() || ((error.kind() == RcloneError::Case::backend ||
                                        error.kind() == RcloneError::Case::badStatus) &&
                                       cannotReach(error.message()))) {
            co_return Reach::unreachable;
        }
        // The drive answered with another error, or the service itself did not answer.
        co_return error.kind() == RcloneError::Case::unreachable ? Reach::serviceDown
                                                                 : Reach::reachable;
    } catch (...) {
        co_return deadline.isCancelled() ? Reach::unreachable : Reach::serviceDown;
    }
}

// Persisted with "unreachable" so a restarted host resumes probing; a failed write is logged only,
// and memory still switches to disconnected.
void ServedExtension::becameUnreachable() {
    try {
        const QJsonObject state{{QStringLiteral("reason"), unreachableReason},
                                {QStringLiteral("temporary"), true},
                                {QStringLiteral("unreachable"), true}};
        AtomicFile::writePrivate(statePath(), QJsonDocument(state).toJson(QJsonDocument::Compact));
    } catch (const AtomicFileError& error) {
        qCWarning(lcHost, "cannot keep the connection state: %s", error.what());
    }
    reason_ = unreachableReason;
    unreachable_ = true;
    qCWarning(lcHost, "the drive cannot be reached; served as disconnected until it answers again");
    // The calls under way end now; those that come later are refused at once.
    cut_.cancel();
    // A fresh token, so calls begun after a reconnect are not born cut.
    cut_ = CancellationToken();
    probeUntilReached();
}

// Sleeps before each probe, so the first comes probeInterval after the drive was found
// unreachable. probeNow is not called once `unreachable_` is cleared, by short-circuit.
QCoro::Task<void> ServedExtension::probeUntilReached() {
    const std::weak_ptr<int> alive = alive_;
    for (;;) {
        co_await sleepFor(probeInterval, CancellationToken());
        // Connected or disconnected by the app meanwhile: it decides from here on.
        if (alive.expired() || !unreachable_ || co_await probeNow()) {
            co_return;
        }
    }
}

// Only Reach::reachable reconnects; a service that is down keeps the domain disconnected and
// returns false. `unreachable_` is checked again after the await, since the app may have changed
// the state meanwhile.
QCoro::Task<bool> ServedExtension::probeNow() {
    if (!unreachable_) {
        co_return true;
    }
    const std::weak_ptr<int> alive = alive_;
    const Reach reach = co_await probeDrive();
    // Connected or disconnected by the app meanwhile: it decides from here on.
    if (alive.expired() || !unreachable_) {
        co_return true;
    }
    if (reach != Reach::reachable) {
        co_return false;
    }
    qCInfo(lcHost, "the drive answers again");
    // Reconnected before the callback, so it sees the domain connected.
    reconnect();
    if (reachedAgain_) {
        reachedAgain_();
    }
    co_return true;
}

// Any reason counts, the app's or the drive's being unreachable.
void ServedExtension::requireConnection(const char* what) const {
    if (reason_) {
        qCInfo(lcHost, "%s refused while disconnected: %s", what, qUtf8Printable(*reason_));
        throw FileSystemError(ENETDOWN);
    }
}

QCoro::Task<RcloneClient::Usage> ServedExtension::usage(CancellationToken cancel) {
    requireConnection("storage figures");
    // No client means "runtime.json" names no such drive.
    if (!configuration_.client) {
        throw FileProviderError(FileProviderError::Code::notAuthenticated);
    }
    const RcloneClient client = *configuration_.client;
    co_return co_await reaching<RcloneClient::Usage>(*this, cancel, [&](CancellationToken token) {
        return client.about(std::nullopt, std::move(token));
    });
}

// A cached entry serves even when it holds no size, so an item whose size is unknown is not asked
// again. Otherwise item() is asked, which fills the cache; any failure gives no size.
std::optional<qint64> ServedExtension::sizeOf(const QString& identifier) {
    if (const auto known = sizes_.constFind(identifier); known != sizes_.constEnd()) {
        return *known;
    }
    try {
        return item(identifier)->documentSize();
    } catch (...) {
        return std::nullopt;
    }
}

void ServedExtension::invalidate() {
    current_->invalidate();
}

FileProviderItemPointer ServedExtension::item(const QString& identifier) {
    FileProviderItemPointer item = current_->item(identifier);
    // Each call overwrites the identifier's entry, so sizeOf gives the size this call last saw.
    sizes_.insert(identifier, item->documentSize());
    return item;
}

QCoro::Task<FileProviderItemPointer> ServedExtension::currentItem(QString identifier,
                                                                  CancellationToken cancel) {
    requireConnection("a look at an item");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    co_return co_await reaching<FileProviderItemPointer>(
        *this, cancel, [&](CancellationToken token) {
            return instance->currentItem(identifier, std::move(token));
        });
}

QCoro::Task<FileProviderReplicatedExtension::FetchedContents> ServedExtension::fetchContents(
    QString identifier, std::optional<FileProviderItemVersion> version,
    std::shared_ptr<Progress> progress, CancellationToken cancel) {
    requireConnection("a download");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    const auto transfer =
        transfers_.begin(TransferActivity::Kind::downloading, identifier, sizeOf(identifier));
    FetchedContents fetched =
        co_await reaching<FetchedContents>(*this, cancel, [&](CancellationToken token) {
            return instance->fetchContents(identifier, version, progress, std::move(token));
        });
    // Counted in one step, by the downloaded file's size, once the fetch has succeeded.
    transfer->advance(QFileInfo(fetched.path).size());
    co_return fetched;
}

QCoro::Task<FileProviderReplicatedExtension::PartialContents> ServedExtension::fetchPartialContents(
    QString identifier, std::optional<FileProviderItemVersion> version,
    FileProviderRange minimalRange, qint64 alignment, std::shared_ptr<Progress> progress,
    CancellationToken cancel) {
    requireConnection("a download");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    const auto transfer =
        transfers_.begin(TransferActivity::Kind::downloading, identifier, sizeOf(identifier));
    PartialContents fetched =
        co_await reaching<PartialContents>(*this, cancel, [&](CancellationToken token) {
            return instance->fetchPartialContents(identifier, version, minimalRange, alignment,
                                                  progress, std::move(token));
        });
    // Counted by the length of the range actually fetched.
    transfer->advance(fetched.range.length);
    co_return fetched;
}

QCoro::Task<FileProviderRange> ServedExtension::streamPartialContents(
    QString identifier, std::optional<FileProviderItemVersion> version,
    FileProviderRange minimalRange, qint64 alignment, ContentSink sink, CancellationToken cancel) {
    requireConnection("a download");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    std::shared_ptr<TransferActivity::Transfer> transfer =
        transfers_.begin(TransferActivity::Kind::downloading, identifier, sizeOf(identifier));
    // Each piece is counted right after the sink takes it; a sink that throws leaves its piece
    // uncounted. The transfer is shared so the count works for as long as the sink is kept.
    ContentSink counted = [transfer, sink = std::move(sink)](qint64 offset, QByteArrayView bytes) {
        sink(offset, bytes);
        transfer->advance(bytes.size());
    };
    co_return co_await reaching<FileProviderRange>(*this, cancel, [&](CancellationToken token) {
        return instance->streamPartialContents(identifier, version, minimalRange, alignment,
                                               std::move(counted), std::move(token));
    });
}

void ServedExtension::materializationChanged(const QString& identifier, bool materialized) {
    current_->materializationChanged(identifier, materialized);
}

// Disconnected for any reason, the domain enumerates from what the instance stores, without
// reaching the service.
std::unique_ptr<FileProviderEnumerator> ServedExtension::enumerator(
    const QString& containerIdentifier) {
    if (reason_) {
        return current_->storedEnumerator(containerIdentifier);
    }
    return current_->enumerator(containerIdentifier);
}

std::unique_ptr<FileProviderEnumerator> ServedExtension::storedEnumerator(
    const QString& containerIdentifier) {
    return current_->storedEnumerator(containerIdentifier);
}

std::unique_ptr<FileProviderSearchEnumerator> ServedExtension::searchEnumerator(
    const QString& query) {
    return current_->searchEnumerator(query);
}

// Polled by its timer, since nothing here is told when bytes go out.
struct ServedExtension::Upload {
    std::unique_ptr<TransferActivity::Transfer> transfer;
    std::shared_ptr<Progress> progress;
    qint64 reported = 0;
    QTimer timer;

    // Moves the transfer on by what was sent since the last look.
    void update() {
        // Only the increase is passed on: counts of 300 then 800 advance the transfer by 300, then
        // 500. A count that falls is ignored.
        const qint64 sent = progress->completedUnitCount();
        if (sent > reported) {
            transfer->advance(sent - reported);
            reported = sent;
        }
    }
};

// Returns nothing when no contents are sent, such as a change of fields only, so nothing counts as
// an upload. The total is the local file's size.
std::unique_ptr<ServedExtension::Upload> ServedExtension::beginUpload(
    const QString& key, const std::optional<QString>& contents,
    const std::shared_ptr<Progress>& progress) {
    if (!contents) {
        return nullptr;
    }
    auto upload = std::make_unique<Upload>();
    upload->transfer =
        transfers_.begin(TransferActivity::Kind::uploading, key, QFileInfo(*contents).size());
    upload->progress = progress;
    Upload* self = upload.get();
    // The raw pointer is valid for as long as the timer, which is a member of the Upload and is
    // destroyed with it.
    QObject::connect(&upload->timer, &QTimer::timeout, [self] { self->update(); });
    upload->timer.start(progressInterval);
    return upload;
}

QCoro::Task<FileProviderReplicatedExtension::WriteResult> ServedExtension::createItem(
    FileProviderItemPointer itemTemplate, std::optional<QString> contents,
    FileProviderCreateItemOptions options, std::shared_ptr<Progress> progress,
    CancellationToken cancel) {
    requireConnection("a new item");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    // Made when the caller gives none, so the instance has one to report into and the upload has
    // one to poll.
    if (!progress) {
        progress = std::make_shared<Progress>();
    }
    // The new item has no identifier yet; its staged file stands for it.
    const auto upload = beginUpload(contents.value_or(QString()), contents, progress);
    WriteResult result =
        co_await reaching<WriteResult>(*this, cancel, [&](CancellationToken token) {
            return instance->createItem(itemTemplate, contents, options, progress,
                                        std::move(token));
        });
    // Counts what was sent since the last timer tick before the Upload goes.
    if (upload) {
        upload->update();
    }
    co_return result;
}

QCoro::Task<FileProviderReplicatedExtension::WriteResult> ServedExtension::modifyItem(
    FileProviderItemPointer item, FileProviderItemVersion baseVersion,
    FileProviderItemFields changedFields, std::optional<QString> contents,
    FileProviderModifyItemOptions options, std::shared_ptr<Progress> progress,
    CancellationToken cancel) {
    requireConnection("a change");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    // As in createItem: the upload needs a Progress to poll.
    if (!progress) {
        progress = std::make_shared<Progress>();
    }
    const auto upload = beginUpload(item->itemIdentifier(), contents, progress);
    WriteResult result =
        co_await reaching<WriteResult>(*this, cancel, [&](CancellationToken token) {
            return instance->modifyItem(item, baseVersion, changedFields, contents, options,
                                        progress, std::move(token));
        });
    if (upload) {
        upload->update();
    }
    co_return result;
}

QCoro::Task<void> ServedExtension::deleteItem(QString identifier,
                                              FileProviderItemVersion baseVersion,
                                              FileProviderDeleteItemOptions options,
                                              CancellationToken cancel) {
    requireConnection("a delete");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    // No transfer is counted: a delete sends no content.
    co_await reaching<void>(*this, cancel, [&](CancellationToken token) {
        return instance->deleteItem(identifier, baseVersion, options, std::move(token));
    });
}

}  // namespace zephrilon
