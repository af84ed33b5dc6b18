#pragma once

// What the crawl tests share: drives, waiting on a crawl, the state file, a whole drive as
// rclone and as the catalog see it, and the crawl's log lines.

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "App/Engine/CrawlService.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {
// Readable failure messages.
void PrintTo(const CrawlService::Progress& progress, std::ostream* stream);
void PrintTo(const CrawlService::Saved& saved, std::ostream* stream);
}  // namespace zephrilon

namespace zephrilon::fixtures {

class RcloneService;

// The fixture service's "local:" remote as a drive.
inline const RuntimeConfig::Drive localDrive{QStringLiteral("app.zephrilon.local"),
                                             QStringLiteral("Local"), QStringLiteral("local:"),
                                             QStringLiteral("alias")};

RcloneClient clientFor(const RcloneService& service, const RuntimeConfig::Drive& drive);
// A client of a loopback port where nothing listens.
RcloneClient deadClient(const RuntimeConfig::Drive& drive);
// The container's catalog, opened for one crawl.
std::shared_ptr<Catalog> openCatalog();

// Runs the event loop until `done` holds, checking it now and after every progress update.
// Gives up (false) after two minutes, so a crawl that hangs fails the test instead of
// blocking it.
bool waitFor(CrawlService& crawler, const std::function<bool()>& done);
// Lets the event loop run for a while, for checks that nothing more happens.
void spin(std::chrono::milliseconds duration);

// The drive's state file, and its content when it reads and decodes (without the catalog it
// names).
QString statePath(const QString& domain);
std::optional<CrawlService::Saved> readState(const QString& domain);

// One line per item below the root of `remote`, "path | name | size | folder | time" with the
// time in milliseconds, in path order: as `rclone lsjson -R` lists it with the service's
// configuration (a folder's time moved forward to its newest child's, as reconciling its
// listing does), and as the drive's live catalog rows hold it.
std::vector<std::string> listedTree(const RcloneService& service, const QString& remote);
std::vector<std::string> catalogTree(Catalog& catalog, const QString& domain);
// The number of folders and of files in such a listing.
qint64 folderCount(const std::vector<std::string>& tree);
qint64 fileCount(const std::vector<std::string>& tree);

// Collects the messages of the "app.zephrilon.crawl" category, debug ones included, as
// "<level>: <message>", while it exists.
class CrawlLog {
public:
    CrawlLog();
    ~CrawlLog();
    CrawlLog(const CrawlLog&) = delete;
    CrawlLog& operator=(const CrawlLog&) = delete;

    const QStringList& lines() const { return lines_; }

private:
    QStringList lines_;
};

}  // namespace zephrilon::fixtures
