#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

#include "Platform/Desktop/SearchableIndex.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class Catalog;

// Keeps desktop search in step with the catalog while the app runs. Each drive is indexed
// afresh first: its items become those of its most recently changed rows. From then on, at
// every look (every two seconds, or when asked), what the drive's rows gained or changed since
// the last look goes into the index, whoever wrote them (a crawl, a drive's host listing a
// folder, a transfer), and the items of rows that were removed or renamed leave it. A drive
// whose rows changed by more than the limit at once, whose items grew to twice it, or whose
// catalog started over, is indexed afresh. Reads through the catalog `catalog` gives (none:
// nothing to read this time). Lives on the main thread.
class SpotlightUpdater : public QObject {
    Q_OBJECT
public:
    // The most rows of one drive indexed afresh: its most recently changed.
    static constexpr int rowsPerDrive = 20000;

    explicit SpotlightUpdater(std::function<Catalog*()> catalog,
                              QString indexPath = SearchableIndex::defaultPath(),
                              QObject* parent = nullptr);
    ~SpotlightUpdater() override;

    // Indexes each drive afresh and follows them from now on; returns how many items that
    // indexed. A drive whose rows cannot be read counts as having none. Throws
    // SearchableIndexError, then follows nothing.
    qint64 start(const QList<RuntimeConfig::Drive>& drives);
    // Follows nothing more; the index keeps its items.
    void stop();
    bool isRunning() const { return timer_.isActive(); }
    // While running: the drives followed from now on. One not followed yet, or shown under
    // another name, is indexed afresh at the next look; one no longer listed is let go (its
    // items stay, for its removal to take).
    void setDrives(const QList<RuntimeConfig::Drive>& drives);

    // Looks now, as the timer does: failures are logged, and that drive is looked at again.
    void update();

    std::chrono::milliseconds interval() const { return timer_.intervalAsDuration(); }
    void setInterval(std::chrono::milliseconds interval) { timer_.setInterval(interval); }

private:
    struct Followed {
        RuntimeConfig::Drive drive;
        qint64 anchor = -1;  // the drive's anchor at the last look; -1 before its first
        // The path of each row that has an item in the index, by the row's id (both in UTF-8):
        // the item to take out when the row is renamed or removed.
        QHash<QByteArray, QByteArray> paths;
    };

    // Makes the drive's items those of its most recently changed rows; how many.
    qint64 indexAfresh(Catalog& catalog, Followed& followed);
    // Brings the changes since the last look into the index.
    void follow(Catalog& catalog, Followed& followed);

    std::function<Catalog*()> catalog_;
    QString indexPath_;
    std::vector<Followed> followed_;
    QTimer timer_;
};

}  // namespace zephrilon
