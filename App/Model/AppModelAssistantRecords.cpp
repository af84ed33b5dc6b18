/*
 * Records audit and undo entries: each call replaces the held log or journal with one that
 * includes the entry, signals the change and then writes it to disk.
 */
#include "App/Model/AppModel.h"

namespace zephrilon {

void AppModel::recordAudit(const AgentAuditEntry& entry) {
    agentAudit_ = agentAudit_.recording(entry);
    emit agentAuditChanged();
    agentAudit_.persist();
}

void AppModel::recordUndo(const UndoEntry& entry) {
    undoJournal_ = undoJournal_.recording(entry);
    emit undoJournalChanged();
    persistUndoJournal();
}

void AppModel::persistUndoJournal() {
    undoJournal_.persist();
}

}  // namespace zephrilon
