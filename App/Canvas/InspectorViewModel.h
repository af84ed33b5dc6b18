#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <functional>
#include <optional>

#include "App/Engine/CrawlService.h"
#include "App/Model/AppModel.h"
#include "App/Model/Health.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

// The inspector beside the drive grid: one drive in depth (its badge, name and health, how it
// is connected and when it was last polled, how much of it is indexed, what of it is
// downloaded) and its actions. One per canvas; the canvas hands it the selected drive.
//
// It follows the model, the crawler's progress and the poller's times, and works out "Last
// checked" again every 30 s. The banner shows the model's advice from the drive's latest
// listing check (a test here, the check after adding or editing it), so it stays with its drive.
// The On this computer card follows the shared disk-usage reading, as the drive's tile does.
// Work started from it (a test, freeing space) captures the drive it started for: when the
// panel has moved to another drive by the time it ends, or a newer test has started, the panel
// drops its answer (the model keeps the later check's outcome). Moving to another drive clears
// the test's note and ends the edit sheet.
class InspectorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the canvas")
    // The drive shown; empty when none is.
    Q_PROPERTY(QString domainIdentifier READ domainIdentifier NOTIFY driveChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY driveChanged)
    // The badge: its symbol on the backend colour.
    Q_PROPERTY(QString symbol READ symbol NOTIFY driveChanged)
    Q_PROPERTY(QColor tint READ tint NOTIFY driveChanged)
    Q_PROPERTY(zephrilon::Health health READ health NOTIFY healthChanged)

    // The banner, while the drive's latest listing check found it lists nothing.
    Q_PROPERTY(bool hasIssue READ hasIssue NOTIFY issueChanged)
    Q_PROPERTY(QString issueTitle READ issueTitle NOTIFY issueChanged)
    Q_PROPERTY(QString issueMessage READ issueMessage NOTIFY issueChanged)
    Q_PROPERTY(QString issueActionTitle READ issueActionTitle NOTIFY issueChanged)

    // The Connection card.
    Q_PROPERTY(QString connectionTitle READ connectionTitle CONSTANT)
    Q_PROPERTY(QString serviceLabel READ serviceLabel CONSTANT)
    Q_PROPERTY(QString service READ service NOTIFY driveChanged)
    Q_PROPERTY(bool encrypted READ encrypted NOTIFY driveChanged)
    Q_PROPERTY(QString encryptedNote READ encryptedNote CONSTANT)
    Q_PROPERTY(QString lastCheckedLabel READ lastCheckedLabel CONSTANT)
    Q_PROPERTY(QString lastChecked READ lastChecked NOTIFY lastCheckedChanged)
    // What the last test of the drive shown found when it listed ("" until then).
    Q_PROPERTY(QString testNote READ testNote NOTIFY testNoteChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(QString offlineNote READ offlineNote CONSTANT)

    // The Index card.
    Q_PROPERTY(QString indexTitle READ indexTitle CONSTANT)
    Q_PROPERTY(QString indexHeadline READ indexHeadline NOTIFY progressChanged)
    Q_PROPERTY(QString indexDetail READ indexDetail NOTIFY progressChanged)
    // "Stop" while a crawl runs, "Refresh" once one completed, else "Index this drive".
    Q_PROPERTY(QString indexActionTitle READ indexActionTitle NOTIFY progressChanged)
    // A crawl runs: the bar shows `progressValue` of `progressTotal` (at least 1).
    Q_PROPERTY(bool indexing READ indexing NOTIFY progressChanged)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY progressChanged)
    Q_PROPERTY(double progressTotal READ progressTotal NOTIFY progressChanged)
    // Why the last crawl stopped; empty when it did not fail.
    Q_PROPERTY(QString indexFailure READ indexFailure NOTIFY progressChanged)

    // The On this computer card.
    Q_PROPERTY(QString storageTitle READ storageTitle CONSTANT)
    Q_PROPERTY(QString usedText READ usedText NOTIFY storageChanged)
    Q_PROPERTY(QString freeUpTitle READ freeUpTitle CONSTANT)
    // Something is downloaded and the model is not busy.
    Q_PROPERTY(bool canFreeUp READ canFreeUp NOTIFY storageChanged)
    Q_PROPERTY(QString storageNote READ storageNote CONSTANT)
    // The four largest downloads: one map each with "id", "name", "size" (text), "pinned" and
    // "symbol".
    Q_PROPERTY(QVariantList largest READ largestRows NOTIFY storageChanged)

    // The actions.
    Q_PROPERTY(QString revealTitle READ revealTitle CONSTANT)
    Q_PROPERTY(QString editTitle READ editTitle CONSTANT)
    Q_PROPERTY(QString testTitle READ testTitle NOTIFY testingChanged)
    // Both texts the Test button shows ("Test", "Testing…"), so that it keeps one width.
    Q_PROPERTY(QStringList testTitles READ testTitles CONSTANT)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
    Q_PROPERTY(QString removeTitle READ removeTitle CONSTANT)
    // A removal started here runs.
    Q_PROPERTY(bool removing READ removing NOTIFY removingChanged)
    // While a removal waits for the user's word: the drives removed with it
    // (AppModel::builtOnWarning) and what the drive holds that it does not have yet
    // (AppModel::unsentContentWarning); empty otherwise.
    Q_PROPERTY(QString removalWarning READ removalWarning NOTIFY removalWarningChanged)
    // The confirmation's buttons: where the drive holds unsent content, keep it aside and
    // remove, discard it and remove, or keep the drive; else remove them all, or keep them.
    Q_PROPERTY(QStringList removalChoices READ removalChoices NOTIFY removalWarningChanged)
    // The edit sheet is up; closing it writes false.
    Q_PROPERTY(bool editing READ editing WRITE setEditing NOTIFY editingChanged)
public:
    using Clock = std::function<QDateTime()>;
    using Progress = CrawlService::Progress;

    explicit InspectorViewModel(AppModel& model, QObject* parent = nullptr);

    // Shows this drive; none shows nothing. A drive with another domain identifier starts the
    // panel afresh and refreshes it; the same drive under a new name only renames it.
    void setDrive(const std::optional<RuntimeConfig::Drive>& drive);
    const std::optional<RuntimeConfig::Drive>& drive() const { return drive_; }
    // "Now" for "Last checked"; the system clock unless a test sets another.
    void setClock(Clock clock);

    // "Not yet", "Just now", "<m> min ago" or "<h> h ago" for a poll at `polled`.
    static QString lastCheckedText(const std::optional<QDateTime>& polled, const QDateTime& now);
    static QString indexHeadlineText(const std::optional<Progress>& progress);
    static QString indexDetailText(const std::optional<Progress>& progress,
                                   const QLocale& locale = QLocale());
    static QString indexActionText(const std::optional<Progress>& progress);
    // "Encrypted storage", the backend's friendly name, or its type.
    static QString serviceName(const QString& backend);

    QString domainIdentifier() const;
    QString displayName() const;
    QString symbol() const;
    QColor tint() const;
    Health health() const;

    bool hasIssue() const { return issue().has_value(); }
    QString issueTitle() const;
    QString issueMessage() const;
    QString issueActionTitle() const;
    std::optional<AppModel::DriveIssue> issue() const;

    QString connectionTitle() const { return QStringLiteral("Connection"); }
    QString serviceLabel() const { return QStringLiteral("Service"); }
    QString service() const;
    bool encrypted() const;
    QString encryptedNote() const {
        return QStringLiteral(
            "Encrypted on this computer before upload. Your provider stores the bytes and cannot "
            "read them, or their names.");
    }
    QString lastCheckedLabel() const { return QStringLiteral("Last checked"); }
    QString lastChecked() const;
    const QString& testNote() const { return testNote_; }
    static QString passedNote() {
        return QStringLiteral("The test passed: the drive lists its files.");
    }
    bool online() const;
    QString offlineNote() const {
        return QStringLiteral("No network connection. Showing what was last downloaded.");
    }

    QString indexTitle() const { return QStringLiteral("Index"); }
    std::optional<Progress> progress() const;
    QString indexHeadline() const { return indexHeadlineText(progress()); }
    QString indexDetail() const { return indexDetailText(progress()); }
    QString indexActionTitle() const { return indexActionText(progress()); }
    bool indexing() const;
    double progressValue() const;
    double progressTotal() const;
    QString indexFailure() const;

    QString storageTitle() const { return QStringLiteral("On this computer"); }
    qint64 used() const { return used_; }
    QString usedText() const;
    QString freeUpTitle() const { return QStringLiteral("Free up space"); }
    bool canFreeUp() const;
    QString storageNote() const {
        return QStringLiteral(
            "Downloaded files open instantly. Freeing space turns them back into placeholders "
            "\u2014 they stay in the file manager and download again when opened.");
    }
    const QList<CatalogItem>& largest() const { return largest_; }
    QVariantList largestRows() const;

    QString revealTitle() const { return QStringLiteral("Open in File Manager"); }
    QString editTitle() const { return QStringLiteral("Edit"); }
    QString testTitle() const;
    QStringList testTitles() const;
    bool testing() const { return testing_; }
    QString removeTitle() const { return QStringLiteral("Remove this drive"); }
    bool removing() const { return removing_; }
    const QString& removalWarning() const { return removalWarning_; }
    QStringList removalChoices() const {
        if (!unsentWarned_) {
            return {QStringLiteral("Remove All"), QStringLiteral("Cancel")};
        }
        return {QStringLiteral("Keep a Copy and Remove"), QStringLiteral("Discard and Remove"),
                QStringLiteral("Cancel")};
    }
    bool editing() const { return editing_; }
    void setEditing(bool editing);

    // Reads the drive's downloaded bytes and its eight largest downloads again.
    Q_INVOKABLE void refresh();
    // Lists the drive's top folder once through the model: the banner shows why it lists
    // nothing, or goes and the note says that it passed; then refreshes. Ends quietly when
    // overtaken.
    Q_INVOKABLE void test();
    // The banner's button: opens the page that fixes the cause when there is one, else tests.
    Q_INVOKABLE void issueAction();
    // The Index card's button: stops the crawl that runs, else starts or resumes one.
    Q_INVOKABLE void indexAction();
    Q_INVOKABLE void freeUpSpace();
    Q_INVOKABLE void reveal();
    Q_INVOKABLE void edit() { setEditing(true); }
    // Disconnects the drive; the canvas then shows the first drive. A drive that others are
    // built on, or that holds changes not sent yet or recovered content, is not removed yet:
    // removalWarning says so, and the removal waits for answerRemoval().
    Q_INVOKABLE void remove();
    // The confirmation's answer, an index of removalChoices: with unsent content 0 removes with
    // it kept aside, 1 removes with it discarded; else 0 removes; any other keeps the drive.
    Q_INVOKABLE void answerRemoval(int choice);

signals:
    void driveChanged();
    void healthChanged();
    void issueChanged();
    void lastCheckedChanged();
    void testNoteChanged();
    void onlineChanged();
    void progressChanged();
    void storageChanged();
    void testingChanged();
    void removingChanged();
    void removalWarningChanged();
    void editingChanged();

private:
    // Reads the shown drive's downloaded bytes from the shared reading, and its largest
    // downloads; announces the card when either moved.
    void readStorage();
    // Whether the panel still shows the drive of that identifier.
    bool shows(const QString& domainIdentifier) const;
    void setTestNote(QString note);
    void setTesting(bool testing);
    static QCoro::Task<void> runTest(QPointer<InspectorViewModel> self, AppModel* model,
                                     RuntimeConfig::Drive drive, quint64 generation);
    static QCoro::Task<void> runFreeUp(QPointer<InspectorViewModel> self, AppModel* model,
                                       RuntimeConfig::Drive drive);
    // Asks which drives are built on the drive, then confirms or starts its removal.
    static QCoro::Task<void> confirmRemoval(QPointer<InspectorViewModel> self, AppModel* model,
                                            RuntimeConfig::Drive drive);
    static QCoro::Task<void> runRemoval(QPointer<InspectorViewModel> self, AppModel* model,
                                        RuntimeConfig::Drive drive, AppModel::UnsentContent unsent);
    void setRemovalWarning(QString warning);
    void startRemoval(AppModel::UnsentContent unsent);

    AppModel& model_;
    Clock clock_;
    QTimer recheck_;
    std::optional<RuntimeConfig::Drive> drive_;
    QString testNote_;
    bool testing_ = false;
    bool removing_ = false;
    QString removalWarning_;
    // The confirmation shown is about unsent content (its choices are the three).
    bool unsentWarned_ = false;
    bool editing_ = false;
    qint64 used_ = 0;
    QList<CatalogItem> largest_;
    // Counts the tests started and the drives shown: a test applies its answer only while the
    // count is still the one it started with.
    quint64 generation_ = 0;
};

}  // namespace zephrilon
