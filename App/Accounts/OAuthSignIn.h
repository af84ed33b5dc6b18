#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

#include "App/Accounts/ConfigDialogue.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"

// A sign-in in the user's browser for an rclone backend that signs in with OAuth (Google Drive,
// Dropbox, OneDrive...), run by this app rather than by the background service, which has no
// display: rclone's "authorize" runs as a child process that serves the address the provider
// returns to (127.0.0.1:53682), trades the provider's code for a token and prints it.
//
// The child gets the backend's parameters (a client secret among them) only as environment
// variables, which no other user can read, and a configuration file of its own that is empty,
// so the user's own configuration is never read. It ends, by its pid, whatever ends the
// sign-in: the token, a failure, the time limit or a cancellation; so does the port.
namespace zephrilon::OAuthSignIn {

// The address the sign-in returns to.
inline const QString redirectAddress = QStringLiteral("http://127.0.0.1:53682/");

// Whether `text` is a link this app opens for rclone: its own page
// "http://127.0.0.1:53682/auth?state=" with a state of letters, digits, "-" and "_", nothing
// more.
bool isSignInLink(const QString& text);

// How long a sign-in may wait for the user, from the opening of its link (and, before that,
// for rclone to show the link): 5 minutes, shortened by tests.
std::chrono::milliseconds timeLimit();
void setTimeLimit(std::chrono::milliseconds limit);

// Signs in for the rclone backend `backend`, whose variables start with `prefix` ("drive" for
// Google Drive: RCLONE_DRIVE_CLIENT_ID...), and returns rclone's token (its JSON text). `open`
// is given the sign-in link once rclone shows it. When port 53682 is taken by an earlier
// sign-in of this app, that one is ended first; by another program, this fails at once.
// Failures throw AppError with a description that reads after "Could not connect: ".
QCoro::Task<QString> run(QString backend, QString prefix, RcloneClient::Parameters parameters,
                         std::function<void(const QUrl&)> open, CancellationToken cancel = {});

// The sign-in of a configuration dialogue: tells `progress` the `announcement` when rclone
// asks, then signs in, opening the link in the desktop's browser, or, when no browser takes it,
// giving `progress` the link to open by hand.
ConfigDialogue::SignIn forDialogue(QString backend, QString prefix,
                                   RcloneClient::Parameters parameters, QString announcement,
                                   std::function<void(const QString&)> progress);

}  // namespace zephrilon::OAuthSignIn
