#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"

// rclone's non-interactive configuration of a new remote, walked to its end: the remote is
// created ("config/create"), then each question rclone asks is answered ("config/update" with
// "continue") until it asks nothing more.
namespace zephrilon::ConfigDialogue {

// How a dialogue gets the one answer only the user can give: the token of a sign-in in the
// browser.
struct SignIn {
    // Told each time rclone asks whether it runs on this computer ("config_is_local"), which
    // is when a sign-in is about to start.
    std::function<void()> starting;
    // Signs in and returns rclone's token; throws when the sign-in fails. An empty token, or
    // none given, fails the dialogue.
    std::function<QCoro::Task<QString>(CancellationToken)> token;
};

// No more answers than this are sent; a dialogue that still asks after them is taken as done.
constexpr int maximumAnswers = 12;

// The answer to a question other than the sign-in's: "false" for rclone's shared-drive
// questions, else the answer rclone suggests ("DefaultStr"), else "". An empty answer would
// leave a setting rclone needs unset.
QString answer(const RcloneClient::ConfigStep::Option& question);

// Creates the remote `name` of the backend `type` with `parameters` (secrets obscured by the
// service) and answers rclone until its reply has no state or `maximumAnswers` were sent:
// "config_is_local" is answered "false" (the sign-in runs in this app, not in the service),
// "config_token" with the sign-in's token, every other question by answer(). An error in the
// reply to an answer fails the dialogue with rclone's text (AppError); the creation's own is not
// looked at. On any failure the half-made remote is deleted (failures of that ignored) and the
// error rethrown.
QCoro::Task<void> run(RcloneClient client, QString name, QString type,
                      RcloneClient::Parameters parameters, SignIn signIn,
                      CancellationToken cancel = {});

}  // namespace zephrilon::ConfigDialogue
