#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class Progress;
class TaskHandle;

// The transfers the drives' hosts are running, sampled once a second from each domain's two
// global progress objects (downloads, uploads) and published as one activity per drive and
// direction. The drive tiles show the activities, the tray and the status strip the summary.
// Lives on the main thread and writes nothing to disk.
class TransferMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<zephrilon::TransferMonitor::Activity> activities READ activities NOTIFY
                   activitiesChanged)
    Q_PROPERTY(std::optional<QString> summary READ summary NOTIFY activitiesChanged)
public:
    // One drive's transfers of one direction.
    struct Activity {
        enum class Kind { downloading, uploading };

        QString domainIdentifier;
        QString driveName;
        Kind kind = Kind::downloading;
        qint64 completed = 0;  // units (bytes) done
        qint64 total = 0;      // units in all
        qint64 fileCount = 0;  // files in flight; 0 when the progress does not count them

        // "Downloading" or "Uploading".
        static QString rawValue(Kind kind);
        // Exactly the two raw values.
        static std::optional<Kind> kindFromRawValue(const QString& rawValue);
        // "<domain identifier>-downloading" or "<domain identifier>-uploading".
        QString id() const;
        bool operator==(const Activity&) const = default;
    };

    // A domain's two global progress objects.
    struct Progresses {
        std::shared_ptr<const Progress> down;
        std::shared_ptr<const Progress> up;
    };
    // Where the monitor finds a drive's progress objects; none for a drive whose domain is not
    // registered.
    using Source = std::function<std::optional<Progresses>(const RuntimeConfig::Drive&)>;

    // Reads the progress objects through `source`; by default the drive's File Provider manager.
    explicit TransferMonitor(Source source = {}, QObject* parent = nullptr);
    ~TransferMonitor() override;

    const QList<Activity>& activities() const { return activities_; }
    // "Downloading", "Uploading", "Transferring" when both run, none when nothing does.
    std::optional<QString> summary() const;

    // Stops any earlier sampling, takes each listed drive's progress objects once and samples
    // them now and then every second. A drive without a registered domain is left out until
    // the next start.
    void start(const QList<RuntimeConfig::Drive>& drives);
    // Ends the sampling and publishes an empty list (always). The progress objects are kept.
    void stop();
    // One sampling pass over the drives, in order: a download, then an upload, of each drive
    // that has them running. Publishes only a list that differs from the one shown.
    void sample(const QList<RuntimeConfig::Drive>& drives);

signals:
    void activitiesChanged();

private:
    Source source_;
    QList<Activity> activities_;
    std::unique_ptr<TaskHandle> timer_;
    QHash<QString, Progresses> progresses_;
};

}  // namespace zephrilon
