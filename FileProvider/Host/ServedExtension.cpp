#include "FileProvider/Host/ServedExtension.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>

#include "FileProvider/Host/ErrnoMapping.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Progress.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// The container changes often (the catalog's files); "runtime.json" is read once things settle.
constexpr auto recheckDelay = 100ms;
// How often an upload's bytes sent are taken into the transfer figures.
constexpr auto progressInterval = 100ms;

}  // namespace

ServedExtension::ServedExtension(FileProviderDomain domain, QString stateFolder, Make make)
    : domain_(std::move(domain)), stateFolder_(std::move(stateFolder)), make_(std::move(make)) {
    configuration_ = readConfiguration();
    makeInstance();
    QFile state(statePath());
    if (state.open(QIODevice::ReadOnly)) {
        const QJsonObject object = QJsonDocument::fromJson(state.readAll()).object();
        reason_ = object.value(QStringLiteral("reason")).toString();
        qCInfo(lcHost, "disconnected: %s", qUtf8Printable(*reason_));
    }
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

void ServedExtension::followConfiguration() {
    if (const auto path = RuntimeConfig::defaultURL()) {
        watcher_.addPath(QFileInfo(*path).absolutePath());
    }
}

ServedExtension::Configuration ServedExtension::readConfiguration() const {
    const auto config = RuntimeConfig::readDefault();
    const auto drive = config ? config->drive(domain_.identifier) : std::nullopt;
    if (!drive) {
        return {};
    }
    const RuntimeConfig::Endpoint& endpoint = config->endpoint;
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
    current_ = make_(domain_);
    if (!catalogFile_) {
        catalogFile_ = CatalogFile::identityOf(catalog);  // the instance made it
    }
}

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
    previous->invalidate();
    if (newCatalog && catalogReplaced_) {
        catalogReplaced_();
    }
    return true;
}

QString ServedExtension::statePath() const {
    return Paths::join(stateFolder_, QStringLiteral("connection.json"));
}

void ServedExtension::disconnect(const QString& reason, bool temporary) {
    const QJsonObject state{{QStringLiteral("reason"), reason},
                            {QStringLiteral("temporary"), temporary}};
    AtomicFile::writePrivate(statePath(), QJsonDocument(state).toJson(QJsonDocument::Compact));
    reason_ = reason;
    qCInfo(lcHost, "disconnected: %s", qUtf8Printable(reason));
}

void ServedExtension::reconnect() {
    QFile::remove(statePath());
    if (reason_) {
        qCInfo(lcHost, "reconnected");
    }
    reason_.reset();
}

void ServedExtension::requireConnection(const char* what) const {
    if (reason_) {
        qCInfo(lcHost, "%s refused while disconnected: %s", what, qUtf8Printable(*reason_));
        throw FileSystemError(ENETDOWN);
    }
}

QCoro::Task<RcloneClient::Usage> ServedExtension::usage(CancellationToken cancel) {
    requireConnection("storage figures");
    if (!configuration_.client) {
        throw FileProviderError(FileProviderError::Code::notAuthenticated);
    }
    const RcloneClient client = *configuration_.client;
    co_return co_await client.about(std::nullopt, std::move(cancel));
}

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
    sizes_.insert(identifier, item->documentSize());
    return item;
}

QCoro::Task<FileProviderItemPointer> ServedExtension::currentItem(QString identifier,
                                                                  CancellationToken cancel) {
    requireConnection("a look at an item");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    co_return co_await instance->currentItem(std::move(identifier), std::move(cancel));
}

QCoro::Task<FileProviderReplicatedExtension::FetchedContents> ServedExtension::fetchContents(
    QString identifier, std::optional<FileProviderItemVersion> version,
    std::shared_ptr<Progress> progress, CancellationToken cancel) {
    requireConnection("a download");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    const auto transfer =
        transfers_.begin(TransferActivity::Kind::downloading, identifier, sizeOf(identifier));
    FetchedContents fetched =
        co_await instance->fetchContents(identifier, version, progress, std::move(cancel));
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
    PartialContents fetched = co_await instance->fetchPartialContents(
        identifier, version, minimalRange, alignment, progress, std::move(cancel));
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
    ContentSink counted = [transfer, sink = std::move(sink)](qint64 offset, QByteArrayView bytes) {
        sink(offset, bytes);
        transfer->advance(bytes.size());
    };
    co_return co_await instance->streamPartialContents(identifier, version, minimalRange, alignment,
                                                       std::move(counted), std::move(cancel));
}

void ServedExtension::materializationChanged(const QString& identifier, bool materialized) {
    current_->materializationChanged(identifier, materialized);
}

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

struct ServedExtension::Upload {
    std::unique_ptr<TransferActivity::Transfer> transfer;
    std::shared_ptr<Progress> progress;
    qint64 reported = 0;
    QTimer timer;

    // Moves the transfer on by what was sent since the last look.
    void update() {
        const qint64 sent = progress->completedUnitCount();
        if (sent > reported) {
            transfer->advance(sent - reported);
            reported = sent;
        }
    }
};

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
    QObject::connect(&upload->timer, &QTimer::timeout, [self] { self->update(); });
    upload->timer.start(progressInterval);
    return upload;
}

QCoro::Task<FileProviderReplicatedExtension::WriteResult> ServedExtension::createItem(
    FileProviderItemPointer itemTemplate, std::optional<QString> contents,
    std::shared_ptr<Progress> progress, CancellationToken cancel) {
    requireConnection("a new item");
    const std::shared_ptr<FileProviderReplicatedExtension> instance = current_;
    if (!progress) {
        progress = std::make_shared<Progress>();
    }
    // The new item has no identifier yet; its staged file stands for it.
    const auto upload = beginUpload(contents.value_or(QString()), contents, progress);
    WriteResult result = co_await instance->createItem(std::move(itemTemplate), contents, progress,
                                                       std::move(cancel));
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
    if (!progress) {
        progress = std::make_shared<Progress>();
    }
    const auto upload = beginUpload(item->itemIdentifier(), contents, progress);
    WriteResult result =
        co_await instance->modifyItem(std::move(item), std::move(baseVersion), changedFields,
                                      contents, options, progress, std::move(cancel));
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
    co_await instance->deleteItem(std::move(identifier), std::move(baseVersion), options,
                                  std::move(cancel));
}

}  // namespace zephrilon
