/*
 * Drives the command bar. A query is searched against the catalogue off the main thread, and the
 * hits and the matching commands fill two row models that QML lists one after the other. One
 * selection index runs across both lists, file rows first. Enter, clicks and the share and move
 * buttons act on hits_ or on a command list rebuilt from the current query. Each answer from the
 * worker is matched against the query that asked for it, so stale results are dropped and an Enter
 * pressed before the answer arrives waits for it.
 */
#include "App/Canvas/CommandBarViewModel.h"

#include <QLocale>
#include <QVariantMap>
#include <algorithm>
#include <memory>

#include "App/Canvas/MoveToDriveViewModel.h"
#include "App/Engine/ChangePoller.h"
#include "Platform/Core/OffThread.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/BackendStyle.h"

namespace zephrilon {

namespace {

// Searches start from two characters typed, spaces included.
constexpr int minimumQuery = 2;

// Lower-cases both strings with the system locale and tests for a substring, so "ADD" matches "Add
// a drive".
bool contains(const QString& title, const QString& query) {
    const QLocale locale;
    return locale.toLower(title).contains(locale.toLower(query));
}

}  // namespace

// Updates in place instead of resetting the model, so the view keeps its delegates. With 5 old
// rows and 3 new, rows 0 to 2 are compared and signalled only where they differ, then rows 3 and 4
// are removed; with 3 old and 5 new, rows 3 and 4 are inserted.
void CommandBarRows::setRows(const QVariantList& rows) {
    const qsizetype kept = std::min(rows.size(), rows_.size());
    for (qsizetype row = 0; row < kept; ++row) {
        if (rows_.at(row) != rows.at(row)) {
            rows_[row] = rows.at(row);
            emit dataChanged(index(int(row)), index(int(row)));
        }
    }
    if (rows.size() > kept) {
        beginInsertRows({}, int(kept), int(rows.size() - 1));
        rows_.append(rows.mid(kept));
        endInsertRows();
    } else if (rows_.size() > kept) {
        beginRemoveRows({}, int(kept), int(rows_.size() - 1));
        rows_.resize(kept);
        endRemoveRows();
    }
}

int CommandBarRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant CommandBarRows::data(const QModelIndex& index, int role) const {
    // Rejects invalid indexes and any child index, since the list is flat.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const QVariantMap row = rows_.at(index.row()).toMap();
    const QByteArray name = roleNames().value(role);
    // The two flags default to false and every other role to an empty string, so a row that lacks
    // a key still gives QML a value of the right type.
    if (name == "shareable" || name == "movable") {
        return row.value(QString::fromLatin1(name), false);
    }
    return row.value(QString::fromLatin1(name), QString());
}

QHash<int, QByteArray> CommandBarRows::roleNames() const {
    return {{Qt::UserRole + 1, "symbol"},
            {Qt::UserRole + 2, "title"},
            {Qt::UserRole + 3, "subtitle"},
            {Qt::UserRole + 4, "shareable"},
            {Qt::UserRole + 5, "movable"}};
}

CommandBarViewModel::CommandBarViewModel(QObject* parent) : QObject(parent) {}

CommandBarViewModel::~CommandBarViewModel() = default;

QObject* CommandBarViewModel::model() const {
    return model_;
}

void CommandBarViewModel::setModel(QObject* model) {
    // qobject_cast turns any object that is not an AppModel into null, which detaches the bar.
    auto* app = qobject_cast<AppModel*>(model);
    if (app == model_) {
        return;
    }
    if (model_) {
        // Drops every connection from the old model to this object, lambdas included, before the
        // new one is wired.
        disconnect(model_, nullptr, this, nullptr);
    }
    model_ = app;
    if (app) {
        connect(app, &AppModel::drivesChanged, this, &CommandBarViewModel::search);
        // A finished move took the file off its drive's catalogue.
        connect(app, &AppModel::crossCloudChanged, this, [this] {
            if (model_ && !model_->crossCloud()) {
                search();
            }
        });
        connect(app, &AppModel::canShareChanged, this, &CommandBarViewModel::updateResults);
        // Which drives make links, asked while the bar shows; the rows gain their link buttons
        // as the answers arrive.
        shareSupport_.start(
            [app = QPointer<AppModel>(app)](CancellationToken) -> QCoro::Task<void> {
                if (app) {
                    co_await app->refreshShareSupport();
                }
            });
    } else {
        shareSupport_.cancel();
    }
    emit modelChanged();
    // Searching at once makes the rows reflect the new model, or clears them when the model is
    // null.
    search();
}

void CommandBarViewModel::setQuery(const QString& query) {
    if (query == query_) {
        return;
    }
    query_ = query;
    emit queryChanged();
    // Every new query puts the selection back on the first row.
    select(0);
    search();
}

void CommandBarViewModel::search() {
    // Below two characters the bar shows only commands. Any answer still on its way is ignored,
    // because searching_ is cleared.
    if (!model_ || query_.size() < minimumQuery) {
        searching_.reset();
        hits_.clear();
        updateResults();
        return;
    }
    const QString text = query_;
    // Records which query is in flight, for answer to compare against.
    searching_ = text;
    // The catalog is read on a worker, over a connection of its own and a copy of the drives.
    runOffThread(
        this,
        [text, drives = model_->drives()] {
            // openDefault may give no catalogue, which yields no hits instead of an error.
            const std::unique_ptr<Catalog> catalog = Catalog::openDefault();
            return catalog ? AppModel::search(*catalog, drives, text, limitPerDrive)
                           : QList<AppModel::SearchHit>();
        },
        [this, text](QList<AppModel::SearchHit> hits) { answer(text, std::move(hits)); });
    // The command rows follow the new query at once, while the file rows keep showing the previous
    // hits until the answer arrives.
    updateResults();
}

void CommandBarViewModel::updateResults() {
    fileRows_.setRows(files());
    actionRows_.setRows(actions());
    emit resultsChanged();
    // Clamps the selection to the new row counts. Taking the max with 0 turns the -1 of an empty
    // bar into the first row once rows appear.
    select(std::max(selection_, 0));
}

void CommandBarViewModel::select(int row) {
    const int rows = fileRows_.rowCount() + actionRows_.rowCount();
    // -1 means no row; otherwise the request is pinned into range. With 3 file rows and 2
    // commands, select(7) gives 4 and select(-2) gives 0.
    const int kept = rows == 0 ? -1 : std::clamp(row, 0, rows - 1);
    if (kept != selection_) {
        selection_ = kept;
        emit selectionChanged();
    }
}

void CommandBarViewModel::moveSelection(int step) {
    select(selection_ + step);
}

void CommandBarViewModel::answer(const QString& text, QList<AppModel::SearchHit> hits) {
    if (hits.size() > maximumFiles) {
        hits.resize(maximumFiles);
    }
    // An Enter pressed while this query was pending set submitted_, so the answer is acted on
    // straight away instead of shown.
    if (submitted_ == text) {
        submitted_.reset();
        searching_.reset();
        hits_ = std::move(hits);
        runFirstNow();
        return;
    }
    // Typing "re" and then "rep" starts two searches; the answer for "re" arrives with query_
    // already "rep" and is discarded.
    if (text != query_ || searching_ != text) {
        return;  // the field has moved on
    }
    searching_.reset();
    hits_ = std::move(hits);
    updateResults();
}

QVariantList CommandBarViewModel::files() const {
    QVariantList rows;
    if (!model_ || query_.size() < minimumQuery) {
        return rows;
    }
    // A move needs another drive to go to, so files are movable only when more than one drive
    // exists.
    const bool otherDrives = model_->drives().size() > 1;
    for (const AppModel::SearchHit& hit : hits_) {
        const bool folder = hit.item.isDirectory;
        QString subtitle = hit.drive.displayName;
        if (!hit.item.parentPath.isEmpty()) {
            // The subtitle is the drive name, then the parent path after a chevron, as in "Home ›
            // Documents"; a file at the root shows the drive name alone.
            subtitle += QStringLiteral(" \u203A ") + hit.item.parentPath;
        }
        rows.append(QVariantMap{
            {QStringLiteral("symbol"), folder ? QStringLiteral("folder") : QStringLiteral("doc")},
            {QStringLiteral("title"), hit.item.name},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("shareable"),
             !folder && model_->canShare().value(hit.drive.domainIdentifier, false)},
            {QStringLiteral("movable"), !folder && otherDrives},
        });
    }
    return rows;
}

QList<CommandBarViewModel::Action> CommandBarViewModel::commands() const {
    // A command's run emits one of the bar's signals, which changes nothing of the bar.
    CommandBarViewModel* const self = const_cast<CommandBarViewModel*>(this);
    QList<Action> all{
        {QStringLiteral("Add a drive"), QStringLiteral("plus.circle"),
         [self] { emit self->addDrive(); }},
        {QStringLiteral("Check all drives for changes"), QStringLiteral("arrow.clockwise"),
         [app = model_] {
             if (app) {
                 checkAllDrives(app);
             }
         }},
        {QStringLiteral("Find duplicates"), QStringLiteral("square.on.square"),
         [self] { emit self->findDuplicates(); }},
        {QStringLiteral("Add an encrypted drive"), QStringLiteral("lock.shield"),
         [self] { emit self->addEncrypted(); }},
        {QStringLiteral("Privacy"), QStringLiteral("hand.raised"),
         [self] { emit self->showPrivacy(); }},
    };
    // With an empty query the first four commands show unfiltered; Privacy and the per-drive
    // entries are left out.
    if (query_.isEmpty()) {
        all.resize(4);
        return all;
    }
    if (model_) {
        for (const RuntimeConfig::Drive& drive : model_->drives()) {
            all.append({QStringLiteral("Open ") + drive.displayName,
                        BackendStyle::symbol(drive.backend),
                        [self, id = drive.domainIdentifier] { emit self->selectDrive(id); }});
        }
    }
    // Any non-empty query filters the commands, even a single character that is below the search
    // threshold.
    QList<Action> kept;
    for (Action& action : all) {
        if (contains(action.title, query_)) {
            kept.append(std::move(action));
        }
    }
    return kept;
}

QVariantList CommandBarViewModel::actions() const {
    QVariantList rows;
    // Rows are built from commands(), as runAction is, so an action index means the same command
    // in both as long as the query and the drives have not changed in between.
    for (const Action& action : commands()) {
        rows.append(QVariantMap{{QStringLiteral("symbol"), action.symbol},
                                {QStringLiteral("title"), action.title}});
    }
    return rows;
}

QString CommandBarViewModel::actionsLabel() const {
    // Rebuilds the file rows only to test whether there are any: "Actions" when there are none,
    // "Commands" when file rows are shown above.
    return files().isEmpty() ? QStringLiteral("Actions") : QStringLiteral("Commands");
}

QString CommandBarViewModel::shareMessage() const {
    // Empty when no share is waiting for confirmation.
    if (!sharing_) {
        return {};
    }
    return sharing_->drive.displayName + QStringLiteral(" will make \u201C") + sharing_->item.name +
           QStringLiteral(
               "\u201D reachable by anyone with the link, until you remove the sharing "
               "in that provider.");
}

void CommandBarViewModel::runFile(int index) {
    // An out-of-range index does nothing, but the bar still closes.
    if (model_ && index >= 0 && index < hits_.size()) {
        model_->revealInFinder(hits_.at(index).drive, true);
    }
    close();
}

void CommandBarViewModel::runAction(int index) {
    const QList<Action> list = commands();
    if (index >= 0 && index < list.size()) {
        list.at(index).run();
    }
    close();
}

void CommandBarViewModel::runSelection() {
    const int files = fileRows_.rowCount();
    // Both -1 (no rows) and 0 go through runFirst, so a pending search can still be honoured. Past
    // the file rows the index is shifted: with 3 file rows, selection 4 runs command 1.
    if (selection_ <= 0) {
        runFirst();
    } else if (selection_ < files) {
        runFile(selection_);
    } else {
        runAction(selection_ - files);
    }
}

void CommandBarViewModel::runFirst() {
    // While the current query's search is still running, Enter is remembered, and answer carries
    // it out.
    if (searching_ && *searching_ == query_) {
        submitted_ = query_;  // acted on when its answer arrives
        return;
    }
    runFirstNow();
}

void CommandBarViewModel::runFirstNow() {
    // The first hit wins while the query is long enough. Otherwise the first command runs, and
    // with neither the bar just closes.
    if (!hits_.isEmpty() && query_.size() >= minimumQuery) {
        if (model_) {
            model_->revealInFinder(hits_.first().drive, true);
        }
    } else if (const QList<Action> list = commands(); !list.isEmpty()) {
        list.first().run();
    }
    close();
}

void CommandBarViewModel::share(int index) {
    // Folders cannot be shared. The hit waits in sharing_, which shareMessage reads, until it is
    // confirmed or cancelled.
    if (index < 0 || index >= hits_.size() || hits_.at(index).item.isDirectory) {
        return;
    }
    sharing_ = hits_.at(index);
    emit sharingChanged();
}

void CommandBarViewModel::confirmShare() {
    if (!sharing_ || !model_) {
        cancelShare();
        return;
    }
    // sharing_ is cleared before the link is requested, so the confirmation closes at once.
    const AppModel::SearchHit hit = *std::exchange(sharing_, std::nullopt);
    emit sharingChanged();
    // The link arrives later, in the model's notice or its error; nobody waits for it here.
    [](QPointer<AppModel> app, RuntimeConfig::Drive drive, QString path) -> QCoro::Task<void> {
        if (app) {
            co_await app->copyShareLink(std::move(drive), std::move(path));
        }
    }(model_, hit.drive, hit.item.path);
}

void CommandBarViewModel::cancelShare() {
    if (sharing_) {
        sharing_.reset();
        emit sharingChanged();
    }
}

void CommandBarViewModel::move(int index) {
    if (!model_ || index < 0 || index >= hits_.size() || hits_.at(index).item.isDirectory) {
        return;
    }
    // Closing first emits movingChanged if a sheet was showing. The old sheet is deleted later
    // instead of at once, because QML may still hold it until moveSheetChanged.
    closeMoveSheet();
    const AppModel::SearchHit& hit = hits_.at(index);
    if (moveSheet_) {
        moveSheet_->deleteLater();
    }
    // The sheet's done signal only clears moving_. The sheet object stays until the next move
    // replaces it or the bar, its parent, is destroyed.
    moveSheet_ = new MoveToDriveViewModel(model_, hit.item, hit.drive, this);
    connect(moveSheet_, &MoveToDriveViewModel::done, this, &CommandBarViewModel::closeMoveSheet);
    emit moveSheetChanged();
    moving_ = true;
    emit movingChanged();
}

void CommandBarViewModel::closeMoveSheet() {
    if (moving_) {
        moving_ = false;
        emit movingChanged();
    }
}

void CommandBarViewModel::dismiss() {
    close();
}

void CommandBarViewModel::close() {
    // What closing means is left to whoever listens for closeRequested; the bar keeps its query
    // and results.
    emit closeRequested();
}

// The caller must pass a live model. The drive list is copied up front, and the QPointer is
// checked before each poll because the model may be destroyed during an await. Drives are polled
// one after another, and Spotlight is reindexed once at the end if the model still exists.
QCoro::Task<void> CommandBarViewModel::checkAllDrives(AppModel* model) {
    const QPointer<AppModel> app(model);
    const QList<RuntimeConfig::Drive> drives = app->poller().drives();
    for (const RuntimeConfig::Drive& drive : drives) {
        if (!app) {
            co_return;
        }
        co_await app->poller().poll(drive);
    }
    if (app) {
        app->reindexSpotlight();
    }
}

}  // namespace zephrilon
