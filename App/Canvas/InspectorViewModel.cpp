/*
 * Backs the inspector panel for one selected drive. It turns the model's health, listing issues,
 * crawl progress, poll times and shared disk-usage reading into texts and flags for QML, and it
 * runs the panel's actions. Model signals are passed on as the panel's own change signals, and QML
 * then rereads getters that compute their values from the model on each read. Only used_ and
 * largest_ are cached, by readStorage. Asynchronous work (a test, freeing space, removal) runs in
 * coroutines that hold a QPointer to the panel and a copy of the drive. When they resume, they
 * check that the panel still exists and still shows that drive; a test also checks generation_.
 * Removal takes two steps: remove() either starts it at once or sets removalWarning, and
 * answerRemoval() then acts on the user's choice.
 */
#include "App/Canvas/InspectorViewModel.h"

#include <QVariantMap>
#include <chrono>

#include "App/Canvas/DiskUsageReading.h"
#include "App/Canvas/DriveTileModel.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveClient.h"
#include "App/Text/DateText.h"
#include "Platform/Core/ByteCount.h"
#include "Platform/Desktop/Workspace.h"
#include "Shared/Rclone/BackendStyle.h"
#include "Shared/Rclone/FeaturedBackend.h"

namespace zephrilon {

namespace {

// serviceName and encrypted compare the drive's backend type against this name exactly.
const QString cryptBackend = QStringLiteral("crypt");

// How many of the largest downloads are read, and how many of them are shown.
constexpr int largestRead = 8;
// readStorage compares all eight rows it reads, but largestRows shows only the first four. A
// change among rows five to eight still emits storageChanged.
constexpr int largestShown = 4;

// indexDetailText uses this both when there is no progress at all and when a progress has visited
// no folder.
QString neverIndexedDetail() {
    return QStringLiteral(
        "Search and duplicates cover the folders you have browsed. Index the drive to cover all "
        "of it.");
}

}  // namespace

// clock_ defaults to the current UTC time, and setClock can replace it. healthChanged is forwarded
// twice, as healthChanged and as issueChanged, so the banner is reread whenever health moves.
InspectorViewModel::InspectorViewModel(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), clock_([] { return QDateTime::currentDateTimeUtc(); }) {
    connect(&model_, &AppModel::healthChanged, this, &InspectorViewModel::healthChanged);
    connect(&model_, &AppModel::listingIssuesChanged, this, &InspectorViewModel::issueChanged);
    connect(&model_, &AppModel::healthChanged, this, &InspectorViewModel::issueChanged);
    // canFreeUp reads model_.isBusy(), so a change in busy state has to re-announce the storage
    // card.
    connect(&model_, &AppModel::isBusyChanged, this, &InspectorViewModel::storageChanged);
    // The card follows the reading the tiles and the strip follow, so that a download through
    // the mount shows here as it shows on the drive's tile.
    connect(&DiskUsageReading::of(model_), &DiskUsageReading::changed, this,
            &InspectorViewModel::readStorage);
    connect(&model_.crawler(), &CrawlService::progressChanged, this,
            &InspectorViewModel::progressChanged);
    connect(&model_.poller(), &ChangePoller::lastPolledChanged, this,
            &InspectorViewModel::lastCheckedChanged);
    connect(&model_.poller(), &ChangePoller::isOnlineChanged, this,
            &InspectorViewModel::onlineChanged);
    // "Just now" becomes "1 min ago" with no poll in between.
    recheck_.setInterval(std::chrono::seconds(30));
    // The timer only re-announces the text, and lastChecked recomputes it from clock_ on each
    // read. For example, a poll 50 s ago reads "Just now", and 30 s later the same poll reads "1
    // min ago".
    connect(&recheck_, &QTimer::timeout, this, &InspectorViewModel::lastCheckedChanged);
    recheck_.start();
}

void InspectorViewModel::setDrive(const std::optional<RuntimeConfig::Drive>& drive) {
    // Same domain identifier: a rename or other field change only updates drive_ and emits
    // driveChanged. A test in flight, its note and the edit sheet all stay.
    if (drive_ && drive && drive_->domainIdentifier == drive->domainIdentifier) {
        if (*drive_ != *drive) {
            drive_ = drive;
            emit driveChanged();
        }
        return;
    }
    // Going from no drive to no drive changes nothing and announces nothing.
    if (!drive_ && !drive) {
        return;
    }
    // Another drive: nothing of the last one's stays, and its work in flight ends unheard.
    drive_ = drive;
    // Bumping the count makes a runTest still in flight drop its answer when it resumes.
    ++generation_;
    setEditing(false);
    setRemovalWarning(QString());
    setTestNote(QString());
    setTesting(false);
    emit driveChanged();
    emit issueChanged();
    emit healthChanged();
    emit lastCheckedChanged();
    emit onlineChanged();
    emit progressChanged();
    emit removingChanged();
    // With a drive, this invalidates the shared reading. With none, readStorage runs at once and
    // empties the storage card.
    refresh();
}

void InspectorViewModel::setClock(Clock clock) {
    clock_ = std::move(clock);
    // The text depends on "now", so a new clock must re-announce it.
    emit lastCheckedChanged();
}

QString InspectorViewModel::lastCheckedText(const std::optional<QDateTime>& polled,
                                            const QDateTime& now) {
    if (!polled) {
        return QStringLiteral("Not yet");
    }
    // secsTo is positive when now is after the poll. A poll stamped after now gives a negative
    // count and lands in "Just now". Worked examples: 150 s gives "2 min ago", 3600 s gives "1 h
    // ago", and 7199 s still gives "1 h ago".
    const qint64 seconds = polled->secsTo(now);
    if (seconds <= 59) {
        return QStringLiteral("Just now");
    }
    if (seconds <= 3599) {
        return QString::number(seconds / 60) + QStringLiteral(" min ago");
    }
    return QString::number(seconds / 3600) + QStringLiteral(" h ago");
}

QString InspectorViewModel::indexHeadlineText(const std::optional<Progress>& progress) {
    if (!progress) {
        return QStringLiteral("Only what you have opened");
    }
    // Running is checked before complete, so re-indexing a completed drive reads "Indexing…". A
    // progress with zero visited folders reads the same as no progress.
    if (progress->isRunning) {
        return QStringLiteral("Indexing\u2026");
    }
    if (progress->isComplete()) {
        return QString::number(progress->files) + QStringLiteral(" files indexed");
    }
    if (progress->visited >= 1) {
        return QStringLiteral("Partly indexed");
    }
    return QStringLiteral("Only what you have opened");
}

QString InspectorViewModel::indexDetailText(const std::optional<Progress>& progress,
                                            const QLocale& locale) {
    if (!progress) {
        return neverIndexedDetail();
    }
    if (progress->isRunning) {
        // For example, visited 12 and queued 30 give "12 folders read, 30 to go. You can keep
        // using Zephrilon."
        return QString::number(progress->visited) + QStringLiteral(" folders read, ") +
               QString::number(progress->queued) +
               QStringLiteral(" to go. You can keep using Zephrilon.");
    }
    // A complete crawl that has no finished time skips this line and falls through to the visited
    // checks below.
    if (progress->isComplete() && progress->finished) {
        return QStringLiteral("Complete as of ") +
               DateText::abbreviatedDateTime(*progress->finished, locale) + QStringLiteral(".");
    }
    if (progress->visited < 1) {
        return neverIndexedDetail();
    }
    return QStringLiteral("Stopped after ") + QString::number(progress->visited) +
           QStringLiteral(" folders. Resuming picks up where it left off.");
}

QString InspectorViewModel::indexActionText(const std::optional<Progress>& progress) {
    if (progress && progress->isRunning) {
        return QStringLiteral("Stop");
    }
    // Anything that is neither running nor complete shows "Index this drive", including a stopped
    // partial crawl. indexAction then resumes that crawl through startCrawl.
    return progress && progress->isComplete() ? QStringLiteral("Refresh")
                                              : QStringLiteral("Index this drive");
}

QString InspectorViewModel::serviceName(const QString& backend) {
    // The crypt check comes first; every other backend takes FeaturedBackend's kind name.
    if (backend == cryptBackend) {
        return QStringLiteral("Encrypted storage");
    }
    return FeaturedBackend::kindName(backend);
}

QString InspectorViewModel::domainIdentifier() const {
    // Gives an empty identifier with no drive. health, lastChecked and progress then look it up
    // and find their defaults.
    return drive_ ? drive_->domainIdentifier : QString();
}

QString InspectorViewModel::displayName() const {
    return drive_ ? drive_->displayName : QString();
}

QString InspectorViewModel::symbol() const {
    // The backend name is canonicalised before its symbol is looked up.
    return drive_ ? BackendStyle::symbol(FeaturedBackend::canonicalName(drive_->backend))
                  : QString();
}

QColor InspectorViewModel::tint() const {
    return DriveTileModel::backendColor(drive_ ? drive_->backend : QString());
}

Health InspectorViewModel::health() const {
    // A drive the model has no health entry for, including the empty identifier when no drive is
    // shown, reads as Health::ready().
    return model_.health().value(domainIdentifier(), Health::ready());
}

std::optional<AppModel::DriveIssue> InspectorViewModel::issue() const {
    if (!drive_) {
        return std::nullopt;
    }
    // A drive without its account, and a folder no drive may show, come before anything its
    // listing says.
    if (model_.accountMissing(drive_->domainIdentifier)) {
        // Neither of the first two causes carries a fixURL, so for them issueActionTitle reads
        // "Test again" and issueAction runs a test.
        return AppModel::DriveIssue{
            QStringLiteral("Remove this drive, then add its account again to use it."),
            std::nullopt};
    }
    if (const auto refusal = model_.folderRefusal(drive_->domainIdentifier)) {
        return AppModel::DriveIssue{*refusal, std::nullopt};
    }
    return model_.listingIssue(drive_->domainIdentifier);
}

QString InspectorViewModel::issueTitle() const {
    if (drive_ && model_.accountMissing(drive_->domainIdentifier)) {
        return QStringLiteral("This drive's account settings are missing.");
    }
    // Follows the same order as issue(), so the title always matches the message issueMessage
    // returns.
    return drive_ && model_.folderRefusal(drive_->domainIdentifier)
               ? QStringLiteral("This drive's folder cannot be used")
               : QStringLiteral("This drive is not returning files");
}

QString InspectorViewModel::issueMessage() const {
    const auto shown = issue();
    return shown ? shown->message : QString();
}

QString InspectorViewModel::issueActionTitle() const {
    const auto shown = issue();
    return shown && shown->fixURL ? QStringLiteral("Open the page that fixes this")
                                  : QStringLiteral("Test again");
}

QString InspectorViewModel::service() const {
    return drive_ ? serviceName(drive_->backend) : QString();
}

bool InspectorViewModel::encrypted() const {
    return drive_ && drive_->backend == cryptBackend;
}

QString InspectorViewModel::lastChecked() const {
    const ChangePoller::LastPolled& polled = model_.poller().lastPolled();
    const auto found = polled.constFind(domainIdentifier());
    // A drive the poller has never polled has no entry; nullopt is passed, which gives "Not yet".
    return lastCheckedText(found == polled.cend() ? std::nullopt : std::optional(*found), clock_());
}

bool InspectorViewModel::online() const {
    return model_.poller().isOnline();
}

std::optional<InspectorViewModel::Progress> InspectorViewModel::progress() const {
    const CrawlService::ProgressMap& all = model_.crawler().progress();
    const auto found = all.constFind(domainIdentifier());
    // nullopt when the crawler holds no entry for the shown drive, or when no drive is shown.
    return found == all.cend() ? std::nullopt : std::optional(*found);
}

bool InspectorViewModel::indexing() const {
    const auto current = progress();
    return current && current->isRunning;
}

double InspectorViewModel::progressValue() const {
    const auto current = progress();
    return current ? double(current->visited) : 0.0;
}

double InspectorViewModel::progressTotal() const {
    const auto current = progress();
    // The total is floored at 1, so the bar never has a zero range. For example, 3 visited and 5
    // queued give 8, while 0 and 0 give 1.
    return current ? std::max(1.0, double(current->visited) + double(current->queued)) : 1.0;
}

QString InspectorViewModel::indexFailure() const {
    const auto current = progress();
    return current && current->failure ? *current->failure : QString();
}

QString InspectorViewModel::usedText() const {
    return used_ == 0 ? QStringLiteral("Nothing downloaded") : ByteCount::format(used_);
}

bool InspectorViewModel::canFreeUp() const {
    // Freeing is refused while nothing is downloaded and while the model is busy.
    return used_ != 0 && !model_.isBusy();
}

QVariantList InspectorViewModel::largestRows() const {
    QVariantList rows;
    // mid returns fewer than four rows when fewer downloads were read. Each row's symbol follows
    // its pinned flag.
    for (const CatalogItem& item : largest_.mid(0, largestShown)) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), item.id},
            {QStringLiteral("name"), item.name},
            {QStringLiteral("size"), ByteCount::format(item.size)},
            {QStringLiteral("pinned"), item.pinned},
            {QStringLiteral("symbol"),
             item.pinned ? QStringLiteral("pin.fill") : QStringLiteral("arrow.down.circle")},
        });
    }
    return rows;
}

QString InspectorViewModel::testTitle() const {
    // Index 1 of testTitles is the "Testing…" text.
    return testTitles().at(testing_ ? 1 : 0);
}

QStringList InspectorViewModel::testTitles() const {
    return {QStringLiteral("Test"), QStringLiteral("Testing\u2026")};
}

void InspectorViewModel::setEditing(bool editing) {
    // Opening the edit sheet needs a drive; closing it is always allowed, and the signal fires
    // only on a real change.
    if (editing && !drive_) {
        return;
    }
    if (editing != editing_) {
        editing_ = editing;
        emit editingChanged();
    }
}

void InspectorViewModel::refresh() {
    // Reads nothing directly with a drive. The invalidated reading's changed signal reaches
    // readStorage through the constructor's connection.
    if (drive_) {
        // The shared reading is read afresh, so the drive's tile shows the same figure; its
        // announcement reaches this panel too (readStorage).
        DiskUsageReading::of(model_).invalidate();
    } else {
        readStorage();
    }
}

void InspectorViewModel::readStorage() {
    qint64 used = 0;
    QList<CatalogItem> largest;
    if (drive_) {
        // A drive missing from the reading counts as 0 bytes, which usedText shows as "Nothing
        // downloaded".
        used = DiskUsageReading::of(model_).usage().byDrive.value(drive_->domainIdentifier, 0);
        largest = model_.largestDownloads(*drive_, largestRead);
    }
    // Announces only when the size or the list moved, so a repeated reading of equal figures stays
    // silent.
    if (used != used_ || largest != largest_) {
        used_ = used;
        largest_ = std::move(largest);
        emit storageChanged();
    }
}

void InspectorViewModel::test() {
    if (!drive_) {
        return;
    }
    // Each test takes a new count, so an older test still awaiting its listing drops its answer.
    const quint64 generation = ++generation_;
    setTestNote(QString());
    setTesting(true);
    // The task is started and not awaited. It carries its own copy of the drive and of the count.
    runTest(this, &model_, *drive_, generation);
}

QCoro::Task<void> InspectorViewModel::runTest(QPointer<InspectorViewModel> self, AppModel* model,
                                              RuntimeConfig::Drive drive, quint64 generation) {
    // Without the service's file nothing is listed, and nothing passed.
    const bool runs = driveClient(drive).has_value();
    const std::optional<AppModel::DriveIssue> issue = co_await model->firstListingFailure(drive);
    // Overtaken by a newer test, or by another drive: the answer is no longer the panel's.
    if (!self || self->generation_ != generation) {
        // An overtaken test leaves testing_ alone. The newer test still owns it, and setDrive has
        // already reset it.
        co_return;
    }
    // The note says passed only when both checks hold. Otherwise it stays empty, and the banner
    // shows the model's issue.
    self->setTestNote(runs && !issue ? passedNote() : QString());
    self->refresh();
    self->setTesting(false);
}

void InspectorViewModel::issueAction() {
    // Takes the same branch as issueActionTitle, so the button does what its title says.
    if (const auto shown = issue(); shown && shown->fixURL) {
        Workspace::open(*shown->fixURL);
    } else {
        test();
    }
}

void InspectorViewModel::indexAction() {
    if (!drive_) {
        return;
    }
    if (indexing()) {
        model_.crawler().stop(drive_->domainIdentifier);
    } else {
        // startCrawl covers both a first crawl and resuming a stopped one.
        model_.startCrawl(*drive_);
    }
}

void InspectorViewModel::freeUpSpace() {
    // Uses the same guard as the button's enabled state, so a call while the model is busy or
    // nothing is downloaded does nothing.
    if (drive_ && canFreeUp()) {
        runFreeUp(this, &model_, *drive_);
    }
}

QCoro::Task<void> InspectorViewModel::runFreeUp(QPointer<InspectorViewModel> self, AppModel* model,
                                                RuntimeConfig::Drive drive) {
    co_await model->freeUpSpace(drive);
    // Another drive shown meanwhile was read when it came.
    if (self && self->shows(drive.domainIdentifier)) {
        // After another drive has been shown, that drive was already refreshed when setDrive ran,
        // so only the same drive refreshes here.
        self->refresh();
    }
}

void InspectorViewModel::reveal() {
    if (drive_) {
        model_.revealInFinder(*drive_, true);
    }
}

void InspectorViewModel::remove() {
    // removing_ stays set while drivesBuiltOn is awaited, so a second click cannot start another
    // confirmation.
    if (!drive_ || removing_) {
        return;
    }
    removing_ = true;
    emit removingChanged();
    confirmRemoval(this, &model_, *drive_);
}

QCoro::Task<void> InspectorViewModel::confirmRemoval(QPointer<InspectorViewModel> self,
                                                     AppModel* model, RuntimeConfig::Drive drive) {
    // The drive copy lets the question finish even if the panel moves on. The answer is then
    // dropped by the shows() check below.
    const QList<RuntimeConfig::Drive> wrappers = co_await model->drivesBuiltOn(drive);
    if (!self) {
        co_return;
    }
    // Cleared before anything follows, because startRemoval returns early while removing_ is set.
    self->removing_ = false;
    emit self->removingChanged();
    if (!self->shows(drive.domainIdentifier)) {
        co_return;
    }
    const QString unsent = AppModel::unsentContentWarning(drive);
    QStringList warning;
    // The built-on warning comes before the unsent one, and the two are joined with one space.
    if (const QString wrapped = AppModel::builtOnWarning(wrappers); !wrapped.isEmpty()) {
        warning.append(wrapped);
    }
    if (!unsent.isEmpty()) {
        warning.append(unsent);
    }
    if (warning.isEmpty()) {
        // With nothing to warn about, the removal starts at once with unsent content kept aside.
        self->startRemoval(AppModel::UnsentContent::keepAside);
        co_return;
    }
    // Set before the warning is announced, so removalChoices, reread on removalWarningChanged,
    // already lists the matching buttons.
    self->unsentWarned_ = !unsent.isEmpty();
    self->setRemovalWarning(warning.join(u' '));
}

void InspectorViewModel::answerRemoval(int choice) {
    // Ignored when no confirmation is pending. Because the warning is cleared first, a second
    // answer to the same confirmation does nothing.
    if (removalWarning_.isEmpty()) {
        return;
    }
    const bool unsent = unsentWarned_;
    setRemovalWarning(QString());
    // With unsent content: 0 keeps it aside, 1 discards it, and 2 cancels. Without it: 0 removes
    // (keepAside), and 1 cancels.
    if (choice == 0 || (unsent && choice == 1)) {
        startRemoval(choice == 0 ? AppModel::UnsentContent::keepAside
                                 : AppModel::UnsentContent::discard);
    }
}

void InspectorViewModel::setRemovalWarning(QString warning) {
    if (removalWarning_ != warning) {
        removalWarning_ = std::move(warning);
        emit removalWarningChanged();
    }
}

void InspectorViewModel::startRemoval(AppModel::UnsentContent unsent) {
    // setDrive clears the warning whenever another drive is shown, so drive_ here is the drive the
    // confirmation was about.
    if (!drive_ || removing_) {
        return;
    }
    removing_ = true;
    emit removingChanged();
    runRemoval(this, &model_, *drive_, unsent);
}

QCoro::Task<void> InspectorViewModel::runRemoval(QPointer<InspectorViewModel> self, AppModel* model,
                                                 RuntimeConfig::Drive drive,
                                                 AppModel::UnsentContent unsent) {
    co_await model->removeAccount(drive, unsent);
    // removing_ is cleared whichever drive is shown by then, since the flag belongs to the panel
    // and not to the drive.
    if (self) {
        self->removing_ = false;
        emit self->removingChanged();
    }
}

bool InspectorViewModel::shows(const QString& domainIdentifier) const {
    return drive_ && drive_->domainIdentifier == domainIdentifier;
}

void InspectorViewModel::setTestNote(QString note) {
    // Emits only on a real change, as do the other setters.
    if (testNote_ != note) {
        testNote_ = std::move(note);
        emit testNoteChanged();
    }
}

void InspectorViewModel::setTesting(bool testing) {
    if (testing_ != testing) {
        testing_ = testing;
        emit testingChanged();
    }
}

}  // namespace zephrilon
