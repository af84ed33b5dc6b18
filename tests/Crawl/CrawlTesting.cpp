/*
 * Helpers for the crawl tests: they build rclone clients for the fixture service or for a loopback
 * port with nothing behind it, wait on a CrawlService's progress signal with a two-minute limit,
 * and read a drive's saved crawl state. They also render a whole drive as sorted text rows, once
 * from `rclone lsjson` and once from the catalog, so the two views can be compared line by line.
 * CrawlLog installs a process-wide Qt message handler and shares the file-scope pointers
 * currentLines and previousHandler with collect. A second live CrawlLog takes over currentLines,
 * and destroying either one clears it.
 */
#include "CrawlTesting.h"

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>
#include <algorithm>

#include "Platform/Core/Async.h"
#include "Platform/Core/FreePort.h"
#include "Shared/Rclone/InternetDateTime.h"
#include "support/RcloneService.h"

namespace zephrilon {

// Declared in CrawlService's namespace so googletest finds it by argument lookup; `finished`
// prints as an ISO time with milliseconds, or "none".
void PrintTo(const CrawlService::Progress& progress, std::ostream* stream) {
    *stream << "{visited " << progress.visited << ", queued " << progress.queued << ", files "
            << progress.files << (progress.isRunning ? ", running" : ", not running")
            << ", finished "
            << (progress.finished ? progress.finished->toString(Qt::ISODateWithMs).toStdString()
                                  : "none")
            << ", failure " << progress.failure.value_or(QStringLiteral("none")).toStdString()
            << ", skipped " << progress.skipped << "}";
}

// Prints the state as its own encode() writes it.
void PrintTo(const CrawlService::Saved& saved, std::ostream* stream) {
    *stream << saved.encode().toStdString();
}

}  // namespace zephrilon

namespace zephrilon::fixtures {

namespace {

// Both listedTree and catalogTree format through this, so equal drives give equal vectors; e.g.
// ("a/b.txt", "b.txt", 12, false, none) gives "a/b.txt | b.txt | 12 | file | none".
std::string row(const QString& path, const QString& name, qint64 size, bool isDirectory,
                const std::optional<QDateTime>& time) {
    return QStringLiteral("%1 | %2 | %3 | %4 | %5")
        .arg(path, name)
        .arg(size)
        .arg(isDirectory ? QStringLiteral("dir") : QStringLiteral("file"),
             time ? time->toString(Qt::ISODateWithMs) : QStringLiteral("none"))
        .toStdString();
}

// Counts rows containing `kind` anywhere; the callers pass the kind with its surrounding
// separators so a name merely containing "dir" or "file" is not counted.
qint64 countOf(const std::vector<std::string>& tree, const char* kind) {
    return qint64(std::count_if(tree.begin(), tree.end(), [kind](const std::string& line) {
        return line.find(kind) != std::string::npos;
    }));
}

// Points at the live CrawlLog's lines_, or is null when none exists; collect records nothing while
// it is null.
QStringList* currentLines = nullptr;
// The handler that was installed before CrawlLog's; collect forwards to it and the destructor puts
// it back.
QtMessageHandler previousHandler = nullptr;

// Records only messages whose category is exactly "app.zephrilon.crawl"; any level other than
// debug or info, critical and fatal included, is labelled "warning".
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (currentLines != nullptr && context.category != nullptr &&
        qstrcmp(context.category, "app.zephrilon.crawl") == 0) {
        const char* level = type == QtDebugMsg ? "debug" : type == QtInfoMsg ? "info" : "warning";
        currentLines->append(QLatin1String(level) + QStringLiteral(": ") + message);
    }
    // Always forwarded, so messages still reach the usual output while they are being collected.
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
}

}  // namespace

RcloneClient clientFor(const RcloneService& service, const RuntimeConfig::Drive& drive) {
    return RcloneClient(service.baseURL(), drive.remote, service.user(), service.password());
}

// Requests through this client fail to connect, since nothing is listening on the chosen port; the
// user and password are placeholders.
RcloneClient deadClient(const RuntimeConfig::Drive& drive) {
    return RcloneClient(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(freeLoopbackPort())),
                        drive.remote, QStringLiteral("zephrilon"), QStringLiteral("unused"));
}

std::shared_ptr<Catalog> openCatalog() {
    return std::make_shared<Catalog>(Catalog::defaultURL());
}

// `done` is checked up front because a condition that already holds may never be followed by
// another progress signal.
bool waitFor(CrawlService& crawler, const std::function<bool()>& done) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    bool reached = false;
    QObject::connect(&crawler, &CrawlService::progressChanged, &loop, [&] {
        // `reached` stops further checks once the condition has been seen, and tells a met
        // condition apart from the timeout.
        if (!reached && done()) {
            reached = true;
            loop.quit();
        }
    });
    // Timer quits the loop after two minutes; tied to `loop` as its context, so it does nothing
    // once the loop is gone.
    QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
    loop.exec();
    return reached;
}

void spin(std::chrono::milliseconds duration) {
    runToCompletion(sleepFor(duration, CancellationToken()));
}

// An empty string when the domain has no state location.
QString statePath(const QString& domain) {
    return CrawlService::stateURL(domain).value_or(QString());
}

std::optional<CrawlService::Saved> readState(const QString& domain) {
    std::optional<CrawlService::Saved> saved = CrawlService::saved(domain);
    if (saved) {
        // Which catalog the rows went into is checked where it matters, not with each place.
        saved->catalog.reset();
    }
    return saved;
}

// Standard error is forwarded to the test's output; on a timeout after 120 seconds or a nonzero
// exit, a non-fatal failure is recorded and an empty tree is returned.
std::vector<std::string> listedTree(const RcloneService& service, const QString& remote) {
    QProcess rclone;
    rclone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    rclone.start(QStringLiteral("rclone"),
                 {QStringLiteral("lsjson"), QStringLiteral("-R"), QStringLiteral("--config"),
                  service.configPath(), remote});
    if (!rclone.waitForFinished(120000) || rclone.exitCode() != 0) {
        ADD_FAILURE() << "rclone lsjson failed";
        return {};
    }
    struct Entry {
        QString path;
        QString name;
        qint64 size = 0;
        bool isDirectory = false;
        std::optional<QDateTime> time;
    };
    std::vector<Entry> entries;
    // Each folder path maps to the latest time among its direct children.
    QHash<QString, QDateTime> newestChild;  // by folder path
    for (const QJsonValue& value :
         QJsonDocument::fromJson(rclone.readAllStandardOutput()).array()) {
        const QJsonObject object = value.toObject();
        Entry entry{
            object[QStringLiteral("Path")].toString(), object[QStringLiteral("Name")].toString(),
            object[QStringLiteral("Size")].toInteger(), object[QStringLiteral("IsDir")].toBool(),
            InternetDateTime::parse(object[QStringLiteral("ModTime")].toString())};
        // Entries without a slash sit at the root, which is not itself listed, so they update no
        // parent; e.g. "a/b/c.txt" updates the key "a/b".
        const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && entry.time) {
            QDateTime& newest = newestChild[entry.path.left(slash)];
            // Only the direct parent is updated, from the child's listed time, so a folder follows
            // its direct children and not deeper ones.
            newest = std::max(newest, *entry.time);
        }
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> tree;
    for (Entry& entry : entries) {
        // The catalog moves a folder's time forward to its newest child's when it lists it.
        if (const auto newest = newestChild.constFind(entry.path);
            newest != newestChild.cend() && (!entry.time || *entry.time < *newest)) {
            entry.time = *newest;
        }
        tree.push_back(row(entry.path, entry.name, entry.size, entry.isDirectory, entry.time));
    }
    // Sorting removes any dependence on lsjson's output order and matches catalogTree's order.
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::vector<std::string> catalogTree(Catalog& catalog, const QString& domain) {
    std::vector<std::string> tree;
    // Catalog rows go through the same formatting and sorting as listedTree.
    for (const CatalogItem& item : catalog.allItems(domain, 10'000'000)) {
        tree.push_back(row(item.path, item.name, item.size, item.isDirectory, item.modified));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

qint64 folderCount(const std::vector<std::string>& tree) {
    return countOf(tree, " | dir | ");
}

qint64 fileCount(const std::vector<std::string>& tree) {
    return countOf(tree, " | file | ");
}

CrawlLog::CrawlLog() {
    // Turns on debug output for the crawl category; the rule is process-wide and remains set after
    // the log is destroyed.
    QLoggingCategory::setFilterRules(QStringLiteral("app.zephrilon.crawl.debug=true"));
    // Set before the handler is installed, so the first message routed through collect already has
    // a list to land in.
    currentLines = &lines_;
    previousHandler = qInstallMessageHandler(collect);
}

CrawlLog::~CrawlLog() {
    // Reinstalls the earlier handler before detaching the list, so no message reaches collect
    // after lines_ is gone.
    qInstallMessageHandler(previousHandler);
    currentLines = nullptr;
}

}  // namespace zephrilon::fixtures
