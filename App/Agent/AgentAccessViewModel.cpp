/*
 * Backs the Agent Access window by turning the AppModel's permissions, drives, undo journal, audit
 * log and agent server state into values QML can read, and by sending every change back through
 * that model. setModel wires the model's signals to this object's own, so each property is re-read
 * when its source changes, and it reemits all of them when the model is swapped. Only the chosen
 * host index, the last copied box and the set of undos in flight live here. copy() marks a box and
 * a single-shot timer later clears the mark. undo() starts a coroutine that keeps its row disabled
 * until the model's undo finishes.
 */
#include "App/Agent/AgentAccessViewModel.h"

#include <QColor>
#include <QLocale>
#include <QTimer>

#include "App/Agent/AgentServer.h"
#include "App/Model/AppModel.h"
#include "App/Text/DateText.h"
#include "Platform/Core/ByteCount.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Shared/Rclone/BackendStyle.h"

namespace zephrilon {

namespace {

using Level = AgentPermissions::Level;

// The same with seconds: the locale's long form without its time zone.
QString timeWithSeconds(const QDateTime& date) {
    // Builds the pattern from the locale's long time format by splitting it at spaces;
    // SkipEmptyParts means doubled spaces leave no empty tokens behind.
    QStringList parts = QLocale().timeFormat(QLocale::LongFormat).split(u' ', Qt::SkipEmptyParts);
    // Drops each token made only of 't' characters, which Qt reads as the time zone, so a pattern
    // such as "h:mm:ss AP t" becomes "h:mm:ss AP".
    parts.removeIf([](const QString& part) {
        return std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c == u't'; });
    });
    // Converts to local time first so the clock shown matches the user's zone.
    return QLocale().toString(date.toLocalTime().time(), parts.join(u' '));
}

}  // namespace

AgentAccessViewModel::AgentAccessViewModel(QObject* parent) : QObject(parent) {}

QObject* AgentAccessViewModel::model() const {
    return model_;
}

AppModel* AgentAccessViewModel::appModel() const {
    return qobject_cast<AppModel*>(model_);
}

void AgentAccessViewModel::setModel(QObject* model) {
    // Setting the same model again does nothing, so no signals are reemitted.
    if (model_ == model) {
        return;
    }
    // Breaks every connection from the old model, and from its agent server, to this object, so a
    // replaced model can no longer trigger refreshes.
    if (model_) {
        model_->disconnect(this);
        if (AppModel* old = qobject_cast<AppModel*>(model_)) {
            old->agentServer().disconnect(this);
        }
    }
    model_ = model;
    if (AppModel* app = appModel()) {
        // Permission changes feed two signals: the master switch reads permissions, and each drive
        // row carries its own level.
        connect(app, &AppModel::agentPermissionsChanged, this,
                &AgentAccessViewModel::permissionsChanged);
        connect(app, &AppModel::agentPermissionsChanged, this,
                &AgentAccessViewModel::drivesChanged);
        connect(app, &AppModel::drivesChanged, this, &AgentAccessViewModel::drivesChanged);
        connect(app, &AppModel::undoJournalChanged, this, &AgentAccessViewModel::undoChanged);
        // Busy changes refresh the undo rows because their canUndo depends on isBusy.
        connect(app, &AppModel::isBusyChanged, this, &AgentAccessViewModel::undoChanged);
        connect(app, &AppModel::agentAuditChanged, this, &AgentAccessViewModel::activityChanged);
        connect(app, &AppModel::skillNoticeChanged, this, &AgentAccessViewModel::skillChanged);
        connect(&app->agentServer(), &AgentServer::isListeningChanged, this,
                &AgentAccessViewModel::readyChanged);
    }
    // Every property is announced after a swap, even when the new object is null or not an
    // AppModel, so QML rereads them all and gets the empty defaults.
    emit modelChanged();
    emit permissionsChanged();
    emit drivesChanged();
    emit undoChanged();
    emit activityChanged();
    emit skillChanged();
    emit readyChanged();
}

// Built afresh on each call; writeNote ends with the backup limit formatted by ByteCount, so the
// sentence follows AppModel::agentBackupLimit.
QVariantMap AgentAccessViewModel::texts() {
    return {
        {QStringLiteral("title"), QStringLiteral("Agent Access")},
        {QStringLiteral("intro"),
         QStringLiteral("Let an AI assistant search your drives and read files \u2014 without "
                        "downloading anything it does not need. It can find a file across every "
                        "cloud at once, which is something no assistant can do on its own.")},
        {QStringLiteral("switch"), QStringLiteral("Allow AI assistants to use Zephrilon")},
        {QStringLiteral("offNote"),
         QStringLiteral(
             "While this is off, nothing is shared, whatever the per-drive settings say.")},
        {QStringLiteral("drivesCard"), QStringLiteral("What each drive allows")},
        {QStringLiteral("noDrives"), QStringLiteral("No drives connected yet.")},
        {QStringLiteral("writeNote"),
         QStringLiteral("Write access lets an assistant change and create files. Before it "
                        "replaces a file, the old version is kept so you can undo the change "
                        "below; it does not replace a file larger than ") +
             ByteCount::format(AppModel::agentBackupLimit) + u'.'},
        {QStringLiteral("connectCard"), QStringLiteral("Connect your assistant")},
        {QStringLiteral("askCaption"), QStringLiteral("Then ask it something")},
        {QStringLiteral("askNote"),
         QStringLiteral("It can only see drives you switch on above, and it is read-only until "
                        "you say otherwise.")},
        {QStringLiteral("teachCaption"), QStringLiteral("Teach it how to use them well")},
        {QStringLiteral("skillNote"),
         QStringLiteral("A short guide Zephrilon can install for Claude \u2014 when reading a "
                        "file means downloading it, and why a clean result only covers folders "
                        "you have opened.")},
        {QStringLiteral("undoCard"), QStringLiteral("Undo something an assistant did")},
        {QStringLiteral("nothingToUndo"),
         QStringLiteral("Nothing to undo. Changes an assistant makes appear here while they can "
                        "still be reversed.")},
        {QStringLiteral("undo"), QStringLiteral("Undo")},
        {QStringLiteral("activityCard"), QStringLiteral("What assistants have done")},
        {QStringLiteral("noActivity"),
         QStringLiteral("Nothing yet. Every request, allowed or refused, is listed here.")},
        {QStringLiteral("keptNote"),
         QStringLiteral(
             "Kept across launches so you can check what happened while you were away.")},
        {QStringLiteral("clear"), QStringLiteral("Clear")},
        {QStringLiteral("done"), QStringLiteral("Done")},
    };
}

// False whenever there is no AppModel, so the cards stay hidden until a model is set.
bool AgentAccessViewModel::enabled() const {
    const AppModel* app = appModel();
    return app && app->agentPermissions().isEnabled;
}

// AgentPermissions is copied, changed and written back whole through setAgentPermissions; without
// an AppModel the switch is ignored.
void AgentAccessViewModel::setEnabled(bool enabled) {
    if (AppModel* app = appModel()) {
        AgentPermissions permissions = app->agentPermissions();
        permissions.isEnabled = enabled;
        app->setAgentPermissions(permissions);
    }
}

QVariantList AgentAccessViewModel::drives() const {
    const AppModel* app = appModel();
    if (!app) {
        return {};
    }
    QVariantList rows;
    const QList<RuntimeConfig::Drive>& drives = app->drives();
    for (const RuntimeConfig::Drive& drive : drives) {
        // The level becomes its index in allLevels, the same order levelTitles uses, so a
        // read-only drive gives 1.
        const Level level = app->agentPermissions().level(drive.domainIdentifier);
        // divider compares each id with the last drive's id, so only a row whose id equals the
        // last drive's id gets false.
        rows.append(QVariantMap{
            {QStringLiteral("domainIdentifier"), drive.domainIdentifier},
            {QStringLiteral("name"), drive.displayName},
            {QStringLiteral("symbol"), BackendStyle::symbol(drive.backend)},
            {QStringLiteral("color"),
             QColor::fromHsvF(float(BackendStyle::hue(drive.backend) / 360), 0.62f, 0.82f, 1.0f)},
            {QStringLiteral("level"), int(std::find(AgentPermissions::allLevels.cbegin(),
                                                    AgentPermissions::allLevels.cend(), level) -
                                          AgentPermissions::allLevels.cbegin())},
            {QStringLiteral("divider"),
             drive.domainIdentifier != drives.constLast().domainIdentifier},
        });
    }
    return rows;
}

QStringList AgentAccessViewModel::levelTitles() {
    return {QStringLiteral("No access"), QStringLiteral("Read only"),
            QStringLiteral("Read and write")};
}

void AgentAccessViewModel::setLevel(const QString& domainIdentifier, int level) {
    AppModel* app = appModel();
    // Rejects a missing model and any index outside allLevels, so QML cannot pass 3 or -1 through
    // to the array.
    if (!app || level < 0 || level >= int(AgentPermissions::allLevels.size())) {
        return;
    }
    // Copy, change and write back, as setEnabled does, so the model receives one new permissions
    // value.
    AgentPermissions permissions = app->agentPermissions();
    permissions.setLevel(AgentPermissions::allLevels[size_t(level)], domainIdentifier);
    app->setAgentPermissions(permissions);
}

QStringList AgentAccessViewModel::clientTitles() {
    QStringList titles;
    for (const AgentClient::Case kind : AgentClient::allCases) {
        titles.append(AgentClient(kind).title());
    }
    return titles;
}

void AgentAccessViewModel::setClient(int client) {
    // Out-of-range or unchanged values are ignored, so setClient never stores an index outside
    // allCases and clientChanged fires only on a real change.
    if (client_ != client && client >= 0 && client < int(AgentClient::allCases.size())) {
        client_ = client;
        emit clientChanged();
    }
}

QString AgentAccessViewModel::instructions() const {
    // Indexes allCases by client_, as configSnippet and showsConfigPath do, relying on setClient's
    // range check.
    return AgentClient(AgentClient::allCases[size_t(client_)]).instructions();
}

QString AgentAccessViewModel::configSnippet() const {
    return AgentClient(AgentClient::allCases[size_t(client_)]).snippet(AgentClient::helperPath());
}

bool AgentAccessViewModel::showsConfigPath() const {
    return AgentClient::allCases[size_t(client_)] == AgentClient::Case::claudeDesktop;
}

QString AgentAccessViewModel::promptSnippet() {
    return QStringLiteral(
        "Look across my connected drives and tell me what is taking up the most space, and "
        "whether anything is stored in more than one place.");
}

QString AgentAccessViewModel::copyTitle(const QString& id) const {
    return copiedID_ == id ? QStringLiteral("Copied") : QStringLiteral("Copy");
}

void AgentAccessViewModel::copy(const QString& id) {
    // Any id other than "config" copies the prompt snippet.
    const QString text = id == QLatin1String("config") ? configSnippet() : promptSnippet();
    Pasteboard::setPlainText(text);
    copiedID_ = id;
    emit copiedChanged();
    // The timer carries its own id. Copying "config" then "prompt" within 2 seconds makes the
    // config timer find "prompt" marked, so it does nothing and the prompt keeps its full 2
    // seconds. With this as context, the timer is dropped if the view model is destroyed first.
    QTimer::singleShot(copiedDuration_, this, [this, id] { expireCopy(id); });
}

void AgentAccessViewModel::expireCopy(const QString& id) {
    if (copiedID_ == id) {
        copiedID_.clear();
        emit copiedChanged();
    }
}

QString AgentAccessViewModel::installTitle() const {
    const AppModel* app = appModel();
    // Reinstall only when the model reports the skill installed; without a model the title is
    // Install.
    return app && app->isSkillInstalled() ? QStringLiteral("Reinstall") : QStringLiteral("Install");
}

QString AgentAccessViewModel::skillNotice() const {
    const AppModel* app = appModel();
    // An absent notice, or no model, gives an empty string for QML.
    return app ? app->skillNotice().value_or(QString()) : QString();
}

void AgentAccessViewModel::installSkill() {
    if (AppModel* app = appModel()) {
        app->installSkill();
        // Whether the skill is in place is read from the disk, not published.
        emit skillChanged();
    }
}

bool AgentAccessViewModel::ready() const {
    const AppModel* app = appModel();
    return app && app->agentServer().isListening();
}

QString AgentAccessViewModel::readyText() const {
    return ready() ? QStringLiteral(
                         "Ready \u2014 Zephrilon must stay running for assistants to reach it.")
                   : QStringLiteral("Not ready.");
}

QVariantList AgentAccessViewModel::undoRows() const {
    const AppModel* app = appModel();
    if (!app) {
        return {};
    }
    QVariantList rows;
    const QList<UndoEntry> reversible = app->undoJournal().reversible();
    // Only the first listedUndos (8) of the journal's reversible entries are shown; canUndo turns
    // false while the model is busy or while this entry's own undo is still running.
    for (const UndoEntry& entry :
         reversible.first(std::min<qsizetype>(reversible.size(), listedUndos))) {
        rows.append(QVariantMap{
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("summary"), entry.summary()},
            {QStringLiteral("detail"),
             entry.reversal() + QStringLiteral(" \u00b7 ") + DateText::shortTime(entry.date)},
            {QStringLiteral("canUndo"), !app->isBusy() && !undoing_.contains(entry.id)},
        });
    }
    return rows;
}

void AgentAccessViewModel::undo(const QString& id) {
    const AppModel* app = appModel();
    // The same conditions as canUndo, checked again at call time, so a second click while the
    // first undo runs is ignored.
    if (!app || app->isBusy() || undoing_.contains(id)) {
        return;
    }
    // runUndo's task is not awaited; the view model tracks it only through undoing_.
    runUndo(id);
}

// id is taken by value so it stays valid across the suspension at co_await.
QCoro::Task<void> AgentAccessViewModel::runUndo(QString id) {
    // The QPointer guards are taken before suspending, since the view model may be destroyed while
    // the model's undo runs.
    const QPointer<AgentAccessViewModel> self(this);
    const QPointer<AppModel> app(appModel());
    // The entry is looked up again in the current journal; if it is no longer reversible, nothing
    // is marked and nothing runs.
    const QList<UndoEntry> reversible = app->undoJournal().reversible();
    const auto found = std::find_if(reversible.cbegin(), reversible.cend(),
                                    [&id](const UndoEntry& entry) { return entry.id == id; });
    if (found == reversible.cend()) {
        co_return;
    }
    // Marking before awaiting makes the row's canUndo false right away.
    undoing_.insert(id);
    emit undoChanged();
    co_await app->undo(*found);
    // After resuming, members are reached only through self, and only if the view model still
    // exists.
    if (self) {
        self->undoing_.remove(id);
        emit self->undoChanged();
    }
}

QVariantList AgentAccessViewModel::activityRows() const {
    const AppModel* app = appModel();
    if (!app) {
        return {};
    }
    QVariantList rows;
    const QList<AgentAuditEntry>& entries = app->agentAudit().entries;
    // Only the first listedRequests (12) audit entries become rows.
    for (const AgentAuditEntry& entry :
         entries.first(std::min<qsizetype>(entries.size(), listedRequests))) {
        // The id is the UUID without braces; the time uses timeWithSeconds so requests in the same
        // minute can be told apart.
        rows.append(QVariantMap{
            {QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("summary"), entry.summary()},
            {QStringLiteral("time"), timeWithSeconds(entry.date)},
            {QStringLiteral("allowed"), entry.allowed},
        });
    }
    return rows;
}

void AgentAccessViewModel::clear() {
    // The rows refresh when the model reports agentAuditChanged, not here.
    if (AppModel* app = appModel()) {
        app->clearAgentAudit();
    }
}

// Only signals; whatever listens to done() closes the window.
void AgentAccessViewModel::dismiss() {
    emit done();
}

}  // namespace zephrilon
