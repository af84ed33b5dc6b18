/*
 * Hands out each domain's pair of Progress objects and keeps them current from the domain's host.
 * One feed per identifier lives in a process-wide, mutex-guarded table and is parented to the
 * application. A single-shot timer drives connectToHost. The subscription goes out as one compact
 * JSON line once connected, each readable line goes to readReports, and any loss of the connection
 * resets the figures and waits a second before trying again.
 */
#include "Platform/FileProvider/FileProviderProgressFeed.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <mutex>

#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

constexpr auto retryInterval = 1s;
// A report line longer than this is no report of ours.
constexpr qint64 longestReport = 64 * 1024;

std::mutex feedsMutex;
// Built on first use. It holds QPointers, so a feed the application has destroyed reads as null
// and is made anew on the next call.
QHash<QString, QPointer<FileProviderProgressFeed>>& feeds() {
    static QHash<QString, QPointer<FileProviderProgressFeed>> all;
    return all;
}

void show(Progress& progress, const FileProviderHost::TransferFigures& figures) {
    progress.setTotalUnitCount(figures.total);
    progress.setCompletedUnitCount(figures.completed);
    progress.setFileTotalCount(figures.files);
    progress.setFailedFileCount(figures.failed);
    // Figures with files == 0 mark the kind finished, whatever their byte counts.
    progress.setFinished(figures.files == 0);
}

}  // namespace

std::shared_ptr<const Progress> FileProviderProgressFeed::progress(const QString& identifier,
                                                                   const QString& kind) {
    if (kind != ProgressFileOperationKind::downloading &&
        kind != ProgressFileOperationKind::uploading) {
        return nullptr;
    }
    std::lock_guard lock(feedsMutex);
    // operator[] inserts a null pointer for an unknown identifier, which the check below fills.
    // The lock covers both steps, so two threads never make two feeds for one domain.
    QPointer<FileProviderProgressFeed>& feed = feeds()[identifier];
    if (!feed) {
        // Owned by the application: it goes when the application does.
        feed = new FileProviderProgressFeed(identifier);
        feed->setParent(QCoreApplication::instance());
    }
    return kind == ProgressFileOperationKind::downloading ? feed->downloading_ : feed->uploading_;
}

FileProviderProgressFeed::FileProviderProgressFeed(QString identifier)
    : identifier_(std::move(identifier)),
      downloading_(std::make_shared<Progress>()),
      uploading_(std::make_shared<Progress>()) {
    clear();
    retry_.setInterval(retryInterval);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &FileProviderProgressFeed::connectToHost);
    connect(&socket_, &QLocalSocket::connected, this, [this] {
        const QJsonObject request{
            {QStringLiteral("request"), QLatin1String(FileProviderHost::Request::progress)}};
        socket_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    });
    connect(&socket_, &QLocalSocket::readyRead, this, &FileProviderProgressFeed::readReports);
    connect(&socket_, &QLocalSocket::disconnected, this, [this] {
        clear();
        retry_.start();
    });
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this] {
        // A connect attempt that finds no server emits errorOccurred without disconnected, so this
        // is where that failure schedules the next try. Starting the single-shot timer again only
        // restarts it.
        if (socket_.state() == QLocalSocket::UnconnectedState) {
            clear();
            retry_.start();
        }
    });
    connectToHost();
}

FileProviderProgressFeed::~FileProviderProgressFeed() {
    // Detached first so that signals from abort() do not reach clear() and retry_ of a feed being
    // destroyed.
    socket_.disconnect(this);
    socket_.abort();
}

void FileProviderProgressFeed::connectToHost() {
    const QString path = FileProviderRegistry::controlSocketPath(identifier_);
    // No socket file yet, as before the host starts: wait another second instead of attempting a
    // connect.
    if (path.isEmpty() || !QFile::exists(path)) {
        retry_.start();
        return;
    }
    socket_.connectToServer(path);
}

void FileProviderProgressFeed::readReports() {
    while (socket_.canReadLine()) {
        const QJsonObject report =
            QJsonDocument::fromJson(socket_.readLine(longestReport + 1)).object();
        // A line that does not parse gives an empty object, whose missing "ok" reads false, so it
        // is skipped like a failed reply.
        if (!report.value(QStringLiteral("ok")).toBool()) {
            continue;
        }
        show(*downloading_, FileProviderHost::transferFiguresFromJson(
                                report, ProgressFileOperationKind::downloading));
        show(*uploading_, FileProviderHost::transferFiguresFromJson(
                              report, ProgressFileOperationKind::uploading));
    }
    // When no full line is left but more than longestReport bytes are buffered, the connection is
    // dropped rather than buffering without end.
    if (socket_.bytesAvailable() > longestReport) {
        socket_.abort();
    }
}

void FileProviderProgressFeed::clear() {
    show(*downloading_, {});
    show(*uploading_, {});
}

}  // namespace zephrilon
