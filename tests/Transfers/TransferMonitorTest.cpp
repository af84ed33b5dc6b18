// The monitor over progress objects the test sets itself: the drives' hosts keep the real ones
// current, which takes a mounted drive (TransferMonitorFuse does that end to end).

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <map>
#include <memory>

#include "App/Engine/TransferMonitor.h"
#include "Platform/Core/Progress.h"
#include "support/TestApplication.h"

namespace zephrilon {

// gtest finds this through argument-dependent lookup in namespace zephrilon and uses it in failure
// messages, for example "app.zephrilon.work-downloading (Work) 60/120, 1 file(s)".
void PrintTo(const TransferMonitor::Activity& activity, std::ostream* out) {
    *out << activity.id().toStdString() << " (" << activity.driveName.toStdString() << ") "
         << activity.completed << "/" << activity.total << ", " << activity.fileCount << " file(s)";
}

namespace {

using namespace std::chrono_literals;
using Activity = TransferMonitor::Activity;
using Kind = Activity::Kind;

const RuntimeConfig::Drive work{QStringLiteral("app.zephrilon.work"), QStringLiteral("Work"),
                                QStringLiteral("work:"), QStringLiteral("drive")};
const RuntimeConfig::Drive home{QStringLiteral("app.zephrilon.home"), QStringLiteral("Home"),
                                QStringLiteral("home:"), QStringLiteral("s3")};
// Passed to start but given no pair in Progresses, so the source returns nullopt for it.
const RuntimeConfig::Drive unregistered{QStringLiteral("app.zephrilon.gone"),
                                        QStringLiteral("Gone"), QStringLiteral("gone:"),
                                        QStringLiteral("sftp")};

// What a progress object shows.
struct Figures {
    qint64 completed = 0;
    qint64 total = 0;
    qint64 files = 0;
    bool finished = false;
};

// Sets all four figures on one progress object, which is what the monitor samples.
void show(Progress& progress, const Figures& figures) {
    progress.setCompletedUnitCount(figures.completed);
    progress.setTotalUnitCount(figures.total);
    progress.setFileTotalCount(figures.files);
    progress.setFinished(figures.finished);
}

// Two progress objects per registered drive, as a domain's manager would hand them out; the
// unregistered drive has none.
class Progresses {
public:
    // Keyed by domain identifier: first is the download progress, second the upload.
    Progresses() {
        for (const RuntimeConfig::Drive& drive : {work, home}) {
            pairs_[drive.domainIdentifier] = {std::make_shared<Progress>(),
                                              std::make_shared<Progress>()};
        }
    }

    // at() throws for a drive without a pair, so only work and home may be passed here and to up.
    Progress& down(const RuntimeConfig::Drive& drive) {
        return *pairs_.at(drive.domainIdentifier).first;
    }
    Progress& up(const RuntimeConfig::Drive& drive) {
        return *pairs_.at(drive.domainIdentifier).second;
    }

    // The source captures this, so it reads the live pairs_ and is usable only while this object
    // lives. It returns nullopt for any drive without a pair.
    TransferMonitor::Source source() {
        return
            [this](
                const RuntimeConfig::Drive& drive) -> std::optional<TransferMonitor::Progresses> {
                const auto found = pairs_.find(drive.domainIdentifier);
                if (found == pairs_.end()) {
                    return std::nullopt;
                }
                return TransferMonitor::Progresses{found->second.first, found->second.second};
            };
    }

private:
    std::map<QString, std::pair<std::shared_ptr<Progress>, std::shared_ptr<Progress>>> pairs_;
};

// Every list the monitor publishes, in order.
class Published {
public:
    // Each activitiesChanged appends a copy of the list as it stands at that moment.
    explicit Published(TransferMonitor& monitor) {
        QObject::connect(&monitor, &TransferMonitor::activitiesChanged,
                         [this, &monitor] { lists.append(monitor.activities()); });
    }
    QList<QList<Activity>> lists;
};

// Lets the event loop run, for checks that nothing more happens.
void spin(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    // The predicate only measures time, so this returns once the duration has passed, having
    // processed events all along.
    fixtures::processEventsUntil([&] { return clock.elapsed() >= duration.count(); }, 20);
}

Activity activity(const RuntimeConfig::Drive& drive, Kind kind, qint64 completed, qint64 total,
                  qint64 files) {
    return {drive.domainIdentifier, drive.displayName, kind, completed, total, files};
}

TEST(TransferMonitor, SamplesEachRunningTransferInDriveOrder) {
    struct Case {
        const char* name;
        Figures workDown, workUp, homeDown, homeUp;
        QList<Activity> expected;
        std::optional<QString> summary;
    };
    const Figures idle{0, 0, 0, true};
    // The rows show the rules. An activity appears only for a progress whose total is non-zero and
    // which is not finished. Within a drive, the download comes before the upload, and drives keep
    // the order given to start. The summary reads Transferring when both directions show,
    // otherwise the single direction, and holds nothing with no activity.
    const QList<Case> cases{
        {"nothing anywhere", idle, idle, idle, idle, {}, std::nullopt},
        {"a total of 0 or a finished progress",
         {0, 0, 1, false},
         {10, 10, 1, true},
         {5, 0, 2, false},
         {7, 9, 1, true},
         {},
         std::nullopt},
        {"a download and an upload of one drive: the download first",
         {60, 120, 1, false},
         {30, 100, 2, false},
         idle,
         idle,
         {activity(work, Kind::downloading, 60, 120, 1),
          activity(work, Kind::uploading, 30, 100, 2)},
         QStringLiteral("Transferring")},
        {"only downloads",
         {10, 200, 3, false},
         idle,
         {0, 1, 1, false},
         idle,
         {activity(work, Kind::downloading, 10, 200, 3),
          activity(home, Kind::downloading, 0, 1, 1)},
         QStringLiteral("Downloading")},
        {"only uploads",
         idle,
         idle,
         idle,
         {4, 8, 1, false},
         {activity(home, Kind::uploading, 4, 8, 1)},
         QStringLiteral("Uploading")},
        {"one drive up, the other down: drive order",
         idle,
         {1, 2, 1, false},
         {3, 4, 2, false},
         idle,
         {activity(work, Kind::uploading, 1, 2, 1), activity(home, Kind::downloading, 3, 4, 2)},
         QStringLiteral("Transferring")},
        {"no file count",
         {5, 50, 0, false},
         idle,
         idle,
         idle,
         {activity(work, Kind::downloading, 5, 50, 0)},
         QStringLiteral("Downloading")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Progresses progresses;
        show(progresses.down(work), row.workDown);
        show(progresses.up(work), row.workUp);
        show(progresses.down(home), row.homeDown);
        show(progresses.up(home), row.homeUp);
        // A fresh Progresses and monitor for each row, so no state carries over between rows.
        TransferMonitor monitor(progresses.source());
        // The first sample is taken at once; the drive without a domain is left out.
        monitor.start({work, unregistered, home});
        EXPECT_EQ(monitor.activities(), row.expected);
        EXPECT_EQ(monitor.summary(), row.summary);
    }
}

TEST(TransferMonitor, AnActivityIsNamedByItsDriveAndDirection) {
    EXPECT_EQ(activity(work, Kind::downloading, 0, 1, 0).id(),
              QStringLiteral("app.zephrilon.work-downloading"));
    EXPECT_EQ(activity(work, Kind::uploading, 0, 1, 0).id(),
              QStringLiteral("app.zephrilon.work-uploading"));
    for (const Kind kind : {Kind::downloading, Kind::uploading}) {
        EXPECT_EQ(Activity::kindFromRawValue(Activity::rawValue(kind)), kind);
    }
    EXPECT_EQ(Activity::rawValue(Kind::downloading), QStringLiteral("Downloading"));
    EXPECT_EQ(Activity::rawValue(Kind::uploading), QStringLiteral("Uploading"));
    // kindFromRawValue matches case exactly: the lowercase forms, the summary word Transferring
    // and the empty string all give no kind.
    for (const char* other : {"downloading", "uploading", "Transferring", ""}) {
        EXPECT_FALSE(Activity::kindFromRawValue(QString::fromLatin1(other))) << other;
    }
}

TEST(TransferMonitor, PublishesOnlyWhenTheListChanges) {
    Progresses progresses;
    show(progresses.down(work), {10, 100, 1, false});
    TransferMonitor monitor(progresses.source());
    Published published(monitor);
    monitor.start({work});
    ASSERT_EQ(published.lists.size(), 2);  // the start's empty list, then the first sample

    // Later samples with the same counts publish nothing.
    spin(2500ms);
    EXPECT_EQ(published.lists.size(), 2);
    monitor.sample({work});
    EXPECT_EQ(published.lists.size(), 2);

    // A sample with other counts does.
    show(progresses.down(work), {60, 100, 1, false});
    // No sample call here: the timer's next sample has to pick up the new count by itself.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return published.lists.size() == 3; }, 20));
    EXPECT_EQ(published.lists.last(), QList{activity(work, Kind::downloading, 60, 100, 1)});

    // Once the transfer finished, the list empties.
    show(progresses.down(work), {100, 100, 1, true});
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return published.lists.size() == 4; }, 20));
    EXPECT_TRUE(published.lists.last().isEmpty());
    EXPECT_FALSE(monitor.summary());
}

TEST(TransferMonitor, WithNothingToShowOnlyStartAndStopPublish) {
    Progresses progresses;
    TransferMonitor monitor(progresses.source());
    Published published(monitor);
    monitor.start({work, home});
    spin(1500ms);
    // Only the start's empty list appears, because the idle samples match it and publish nothing.
    EXPECT_EQ(published.lists, QList<QList<Activity>>{{}});
    // stop publishes one more empty list, although the list was already empty.
    monitor.stop();
    EXPECT_EQ(published.lists, (QList<QList<Activity>>{{}, {}}));
    // No sampling after the stop.
    show(progresses.up(home), {1, 2, 1, false});
    spin(1500ms);
    EXPECT_EQ(published.lists.size(), 2);
}

TEST(TransferMonitor, ASecondStartPublishesAnEmptyListOnceThenRefills) {
    Progresses progresses;
    show(progresses.down(work), {1, 10, 1, false});
    show(progresses.up(home), {2, 20, 2, false});
    const QList<Activity> both{activity(work, Kind::downloading, 1, 10, 1),
                               activity(home, Kind::uploading, 2, 20, 2)};
    TransferMonitor monitor(progresses.source());
    monitor.start({work, home});
    ASSERT_EQ(monitor.activities(), both);

    // Connected only now, so the lists from the first start are not counted.
    Published published(monitor);
    monitor.start({home, work});
    // A second start first publishes an empty list, then samples at once in the new drive order,
    // home before work.
    EXPECT_EQ(published.lists, (QList<QList<Activity>>{{}, {both[1], both[0]}}));

    // The new drive list alone is sampled: the earlier loop ended.
    monitor.start({home});
    spin(1500ms);
    // The third start adds one empty list and a sample of home alone, making four. A loop still
    // sampling work would publish more.
    EXPECT_EQ(published.lists.size(), 4);
    EXPECT_EQ(monitor.activities(), QList{both[1]});
}

}  // namespace
}  // namespace zephrilon
