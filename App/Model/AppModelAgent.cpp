// Agent access on the model: the grants, the activity log, the undo journal and the budget.

#include <QSet>

#include "App/Model/AppModel.h"

namespace zephrilon {

// Every change of grants is signalled and then written out, so the stored grants follow the ones
// held in memory.
void AppModel::setAgentPermissions(AgentPermissions permissions) {
    agentPermissions_ = std::move(permissions);
    emit agentPermissionsChanged();
    persistAgentPermissions();
}

void AppModel::persistAgentPermissions() const {
    agentPermissions_.persist();
}

// Without prune, the loaded grants replace the held ones and are not written back. With prune,
// grants for domains not among drives_ are dropped and the result goes through
// setAgentPermissions, so the pruned set is saved. When nothing loads, the current grants stay.
void AppModel::loadAgentPermissions(bool prune) {
    auto loaded = AgentPermissions::load();
    if (!loaded) {
        return;
    }
    if (!prune) {
        agentPermissions_ = std::move(*loaded);
        emit agentPermissionsChanged();
        return;
    }
    QSet<QString> listed;
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        listed.insert(drive.domainIdentifier);
    }
    loaded->prune(listed);
    setAgentPermissions(std::move(*loaded));
}

void AppModel::loadAgentAudit() {
    if (auto audit = AgentAuditLog::load()) {
        setAgentAudit(std::move(*audit));
    }
}

void AppModel::loadUndoJournal() {
    if (auto journal = UndoJournal::load()) {
        setUndoJournal(std::move(*journal));
    }
}

void AppModel::setAgentAudit(AgentAuditLog audit) {
    publish(agentAudit_, std::move(audit), &AppModel::agentAuditChanged);
}

void AppModel::persistAgentAudit() const {
    // After the whole log is written, the journal restarts from what persist returned. When the
    // write fails the journal is closed, so the next append fails and the whole log is written
    // again.
    if (const auto written = agentAudit_.persist()) {
        auditJournal_.restart(*written);
    } else {
        auditJournal_.close();
    }
}

void AppModel::recordAudit(const AgentAuditEntry& entry) {
    // The bounded copy goes to both the in-memory log and the journal, so the two hold the same
    // entry.
    const AgentAuditEntry kept = entry.bounded();
    setAgentAudit(agentAudit_.recording(kept));
    // The log file is written whole only when the journal cannot take the entry: the first
    // entry of a run, and then about every 200th.
    if (!auditJournal_.append(kept)) {
        persistAgentAudit();
    }
}

void AppModel::clearAgentAudit() {
    setAgentAudit({});
    persistAgentAudit();
}

void AppModel::setUndoJournal(UndoJournal journal) {
    publish(undoJournal_, std::move(journal), &AppModel::undoJournalChanged);
}

void AppModel::persistUndoJournal() const {
    undoJournal_.persist();
}

void AppModel::recordUndo(const UndoEntry& entry) {
    setUndoJournal(undoJournal_.recording(entry));
    persistUndoJournal();
}

void AppModel::replaceUndo(const UndoEntry& entry) {
    // The change is made on a copy so that undoJournal_ changes only through publish, which emits
    // undoJournalChanged. The whole journal is then saved.
    UndoJournal journal = undoJournal_;
    journal.replace(entry);
    setUndoJournal(std::move(journal));
    persistUndoJournal();
}

void AppModel::forgetUndo(const QString& id) {
    UndoJournal journal = undoJournal_;
    journal.remove(id);
    setUndoJournal(std::move(journal));
    persistUndoJournal();
}

bool AppModel::reserveAgentBudget(qint64 size) {
    // Works on a copy: when reserve refuses, the held budget is left as it was and no change is
    // signalled.
    AgentBudget budget = agentBudget_;
    if (!budget.reserve(size)) {
        return false;
    }
    publish(agentBudget_, budget, &AppModel::agentBudgetChanged);
    return true;
}

void AppModel::refundAgentBudget(qint64 size) {
    AgentBudget budget = agentBudget_;
    budget.refund(size);
    publish(agentBudget_, budget, &AppModel::agentBudgetChanged);
}

void AppModel::settleAgentBudget(qint64 reserved, qint64 moved) {
    AgentBudget budget = agentBudget_;
    budget.settle(reserved, moved);
    publish(agentBudget_, budget, &AppModel::agentBudgetChanged);
}

// A claim holds its key in claimedFiles_ until it is released or destroyed. A moved-from claim has
// a null model, so only one of the two releases the key.
AppModel::FileClaim::FileClaim(AppModel& model, QString key)
    : model_(&model), key_(std::move(key)) {}

AppModel::FileClaim::FileClaim(FileClaim&& other) noexcept
    : model_(std::exchange(other.model_, nullptr)), key_(std::move(other.key_)) {}

AppModel::FileClaim& AppModel::FileClaim::operator=(FileClaim&& other) noexcept {
    if (this != &other) {
        // The claim this object already holds is released before it takes over the other one.
        release();
        model_ = std::exchange(other.model_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

AppModel::FileClaim::~FileClaim() {
    release();
}

void AppModel::FileClaim::release() {
    if (model_) {
        model_->claimedFiles_.remove(key_);
        model_ = nullptr;
    }
}

std::optional<AppModel::FileClaim> AppModel::claimFile(const RuntimeConfig::Drive& drive,
                                                       const QString& path) {
    // The key joins domain and path with a newline, so domain "d" and path "a/b.txt" give
    // "d\na/b.txt". A second claim on a key still held gets nullopt, and busyFileText gives the
    // text for that case.
    QString key = drive.domainIdentifier + u'\n' + path;
    if (claimedFiles_.contains(key)) {
        return std::nullopt;
    }
    claimedFiles_.insert(key);
    return FileClaim(*this, std::move(key));
}

QString AppModel::busyFileText() {
    return QStringLiteral("Another change to that file is still in progress.");
}

void AppModel::setSkillNotice(std::optional<QString> text) {
    publish(skillNotice_, std::move(text), &AppModel::skillNoticeChanged);
}

}  // namespace zephrilon
