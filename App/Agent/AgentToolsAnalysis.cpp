/*
 * Four read-only analysis tools built on the local catalog, all in one shape. `readable` picks the
 * shared drives and its refusal is returned unchanged; count arguments are read with defaults; the
 * default catalog is opened (`notReady` when it cannot be); AgentAnalysis computes the rows; a
 * success carrying a count is audited; and the reply ends with a note that closes with the model's
 * coverage note for those drives. The access check comes before the catalog is opened, so a
 * request with no shared drive is refused even while the catalog is missing.
 */
#include <memory>

#include "App/Agent/AgentAnalysis.h"
#include "App/Agent/AgentTools.h"
#include "App/Model/AppModel.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon::AgentTools {

QCoro::Task<Response> duplicates(Request request, AppModel& model) {
    const QString tool = QStringLiteral("find_duplicates");
    // Looks across every shared drive; any "drive" argument is ignored.
    const Readable shared = readable(model, tool, std::nullopt);
    if (shared.refused) {
        co_return *shared.refused;
    }
    // Defaults: files of at least 65536 bytes, and at most 25 groups.
    const qint64 minimum = count(request, QStringLiteral("minimum_bytes"), 65536);
    const qint64 limit = count(request, QStringLiteral("limit"), 25);
    const auto catalog = Catalog::openDefault();
    if (!catalog) {
        co_return notReady();
    }
    const auto found = AgentAnalysis::findDuplicates(*catalog, shared.drives, minimum, limit);
    audit(model, tool, std::nullopt, QStringLiteral("%1 group(s)").arg(found.groups.size()), true);
    co_return success(
        {{QStringLiteral("groups"), found.groups},
         {QStringLiteral("reclaimable_bytes"), found.reclaimableBytes},
         {QStringLiteral("searched_drives"), qint64(shared.drives.size())},
         {QStringLiteral("note"), QStringLiteral("Matched on size and name. Contents are confirmed "
                                                 "by fingerprint before Zephrilon deletes "
                                                 "anything. ") +
                                      model.coverageNote(shared.drives)}});
}

QCoro::Task<Response> storage(Request request, AppModel& model) {
    const QString tool = QStringLiteral("storage_summary");
    // An optional "drive" narrows the summary to the shared drives of that name; without it every
    // shared drive is covered.
    const Readable covered = readable(model, tool, text(request, QStringLiteral("drive")));
    if (covered.refused) {
        co_return *covered.refused;
    }
    const qint64 limit = count(request, QStringLiteral("limit"), 10);
    const auto catalog = Catalog::openDefault();
    if (!catalog) {
        co_return notReady();
    }
    QVariantList rows;
    for (const RuntimeConfig::Drive& drive : covered.drives) {
        QVariantMap row = AgentAnalysis::storageRow(*catalog, drive, limit);
        // Provider totals are awaited one drive at a time. A drive with no totals gets no provider
        // fields, and free space is added only when the provider reports it.
        if (const auto totals = co_await model.providerTotals(drive)) {
            row.insert(QStringLiteral("provider_used_bytes"), totals->used);
            if (totals->free) {
                row.insert(QStringLiteral("provider_free_bytes"), *totals->free);
            }
        }
        rows.append(row);
    }
    audit(model, tool, std::nullopt, QStringLiteral("%1 drive(s)").arg(rows.size()), true);
    co_return success(
        {{QStringLiteral("drives"), rows},
         {QStringLiteral("on_this_mac_bytes"), model.diskUsage().total},
         {QStringLiteral("note"),
          QStringLiteral("Provider totals, where shown, come from the provider itself. ") +
              model.coverageNote(covered.drives)}});
}

QCoro::Task<Response> recent(Request request, AppModel& model) {
    const QString tool = QStringLiteral("recent_changes");
    const Readable covered = readable(model, tool, text(request, QStringLiteral("drive")));
    if (covered.refused) {
        co_return *covered.refused;
    }
    // At most 25 items unless "limit" gives another non-negative count.
    const qint64 limit = count(request, QStringLiteral("limit"), 25);
    const auto catalog = Catalog::openDefault();
    if (!catalog) {
        co_return notReady();
    }
    const QVariantList rows = AgentAnalysis::recentRows(*catalog, covered.drives, limit);
    audit(model, tool, std::nullopt, QStringLiteral("%1 item(s)").arg(rows.size()), true);
    co_return success({{QStringLiteral("items"), rows},
                       {QStringLiteral("note"), QStringLiteral("Dates come from held metadata. ") +
                                                    model.coverageNote(covered.drives)}});
}

QCoro::Task<Response> cleanup(Request request, AppModel& model) {
    const QString tool = QStringLiteral("propose_cleanup");
    const Readable shared = readable(model, tool, std::nullopt);
    if (shared.refused) {
        co_return *shared.refused;
    }
    // These use `number` rather than `count`, so a negative value is passed on as given. The
    // defaults are 365 days and 10,485,760 bytes.
    const qint64 days = number(request, QStringLiteral("stale_after_days")).value_or(365);
    const qint64 minimum = number(request, QStringLiteral("minimum_bytes")).value_or(10'485'760);
    const auto catalog = Catalog::openDefault();
    if (!catalog) {
        co_return notReady();
    }
    AgentAnalysis::Cleanup proposal = AgentAnalysis::cleanup(
        *catalog, shared.drives, AgentAnalysis::staleCutOff(QDateTime::currentDateTime(), days),
        minimum);
    audit(model, tool, std::nullopt,
          QStringLiteral("%1 duplicate group(s), %2 stale file(s)")
              .arg(proposal.groups)
              .arg(proposal.staleFiles),
          true);
    // `insert` replaces any "note" that AgentAnalysis put in the result.
    proposal.result.insert(
        QStringLiteral("note"),
        QStringLiteral("A proposal, not an action. Duplicates are matched on size and name and are "
                       "confirmed by fingerprint before Zephrilon deletes anything; stale files "
                       "are merely old and large. ") +
            model.coverageNote(shared.drives));
    co_return success(proposal.result);
}

}  // namespace zephrilon::AgentTools
