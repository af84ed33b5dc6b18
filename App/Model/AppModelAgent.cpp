// Agent access on the model: the grants, the activity log, the undo journal and the budget.

#include <QSet>

#include "App/Model/AppModel.h"

namespace zephrilon {

void AppModel::setAgentPermissions(AgentPermissions permissions) {
    agentPermissions_ = std::move(permissions);
    emit agentPermissionsChanged();
    persistAgentPermissions();
}

void AppModel::persistAgentPermissions() const {
    agentPermissions_.persist();
}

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
    agentAudit_.persist();
}

void AppModel::recordAudit(const AgentAuditEntry& entry) {
    setAgentAudit(agentAudit_.recording(entry));
    persistAgentAudit();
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

bool AppModel::reserveAgentBudget(qint64 size) {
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

void AppModel::setSkillNotice(std::optional<QString> text) {
    publish(skillNotice_, std::move(text), &AppModel::skillNoticeChanged);
}

}  // namespace zephrilon
