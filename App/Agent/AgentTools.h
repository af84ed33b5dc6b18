#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "Shared/Agent/AgentProtocol.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class AppModel;

// The assistant tools behind the agent bridge, and the guards they share. Every tool answers
// with a reply and never throws: success is "ok" with one result object, failure one sentence.
// Everything here runs on the main thread, where the model lives.
namespace AgentTools {

using Request = AgentProtocol::Request;
using Response = AgentProtocol::Response;

// Runs the tool the request names (exactly, case-sensitively); an unknown name gets
// "Unknown tool <name>." and is not audited.
QCoro::Task<Response> run(Request request, AppModel& model);

// One tool: the request and the model in, the reply out.
using Tool = QCoro::Task<Response> (*)(Request request, AppModel& model);
struct Entry {
    const char* name;
    Tool tool;
};
// The tools by name, in the order `run` compares them.
const QList<Entry>& table();

// "drive_status": every drive, shared or not, with its service, health, downloaded bytes and
// the assistants' level of access, and whether access is switched on.
Response status(AppModel& model);

// The other tools, by the name `run` knows them under: "search_drives", "list_directory",
// "get_file_info" and "read_file" (AgentToolsRead.cpp); "write_file" and "transfer_file"
// (AgentToolsWrite.cpp); "find_duplicates", "storage_summary", "recent_changes" and
// "propose_cleanup" (AgentToolsAnalysis.cpp).
QCoro::Task<Response> search(Request request, AppModel& model);
QCoro::Task<Response> list(Request request, AppModel& model);
QCoro::Task<Response> info(Request request, AppModel& model);
QCoro::Task<Response> read(Request request, AppModel& model);
QCoro::Task<Response> write(Request request, AppModel& model);
QCoro::Task<Response> duplicates(Request request, AppModel& model);
QCoro::Task<Response> storage(Request request, AppModel& model);
QCoro::Task<Response> recent(Request request, AppModel& model);
QCoro::Task<Response> transfer(Request request, AppModel& model);
QCoro::Task<Response> cleanup(Request request, AppModel& model);

// The drive the request's "drive" argument names (the first whose display name matches,
// ignoring case), if that drive is shared with assistants.
std::optional<RuntimeConfig::Drive> resolve(const Request& request, const AppModel& model);
// Audits and builds the refusal for a drive that `resolve` did not give.
Response refuse(const Request& request, AppModel& model, const QString& tool);

// The shared drives, all of them or those with the display name `named` (ignoring case), in the
// model's order; or the refusal (audited) when there are none.
struct Readable {
    QList<RuntimeConfig::Drive> drives;
    std::optional<Response> refused;
};
Readable readable(AppModel& model, const QString& tool, const std::optional<QString>& named);

// The budget guard of the tools that move file contents. Nothing when `size` fits, which then
// stays reserved; give it back with `refundBudget` when the work fails. Otherwise the audited
// refusal, naming what is left.
std::optional<Response> checkBudget(qint64 size, const QString& tool, const QString& drive,
                                    AppModel& model);
void refundBudget(qint64 size, AppModel& model);

// The refusal of a change to a file that another change still holds: the sentence of the model,
// and how to learn the outcome of the change under way.
QString busyText();
// The audited refusal of a change asked of a drive the app already knows it cannot reach (it
// shows "Cannot reach the drive"): refused at once, so that nothing of it is made later.
// Nothing while every drive named may answer.
std::optional<Response> refuseUnreachable(const QList<RuntimeConfig::Drive>& drives,
                                          const QString& tool, AppModel& model);

// The guard of a path an assistant names on a drive whose files lie in a local folder: the
// audited refusal when the path is a link or goes through one, the failure when the service
// cannot tell; nothing when the path may be used.
QCoro::Task<std::optional<Response>> confine(QString path, RuntimeConfig::Drive drive, QString tool,
                                             AppModel& model);

// The arguments: text only from a JSON string, a switch only from a JSON boolean, a number from
// an integer or a number with a fraction (truncated toward zero). Anything else, null included,
// counts as absent.
std::optional<QString> text(const Request& request, const QString& key);
std::optional<bool> flag(const Request& request, const QString& key);
std::optional<qint64> number(const Request& request, const QString& key);
// A number argument that counts something: absent or negative gives `fallback`.
qint64 count(const Request& request, const QString& key, qint64 fallback);

// Records one activity entry (a fresh id, now) on the model.
void audit(AppModel& model, const QString& tool, const std::optional<QString>& drive,
           const QString& detail, bool allowed);
Response success(QVariantMap result);
Response failure(const QString& sentence);
// The sentence for a failure of the drive, the service or a local file: rclone's own reason
// where it gave one (a name too long, a quota...), serviceNotAnsweringText() where the service
// could not be reached, else the error's description.
QString reason(const std::exception& error);
// The failure of a call that the service did not answer.
QString serviceNotAnsweringText();
// The failure of a tool that cannot reach the service or the catalog.
Response notReady();

}  // namespace AgentTools
}  // namespace zephrilon
