// Accounts: connecting Google Drive through the user's own OAuth client.

#include <utility>

#include "App/Accounts/ConfigDialogue.h"
#include "App/Accounts/OAuthSignIn.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace zephrilon {

QCoro::Task<void> AppModel::connectGoogleDrive(QString displayName, QString clientID,
                                               QString clientSecret, ProgressReport progress,
                                               CancellationToken cancel) {
    const auto tell = [&progress](const QString& text) {
        if (progress) {
            progress(text);
        }
    };
    setBusy(true);
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        setLastError(QStringLiteral("The background service is not running."));
        setBusy(false);
        co_return;
    }
    std::optional<QString> refusal;
    // Fields are judged in order (name, client ID, secret); only the first refusal is kept, since
    // later fields are asked only while none was found.
    for (const auto& [label, value] :
         {std::pair{nameLabel, displayName}, std::pair{QStringLiteral("Client ID"), clientID},
          std::pair{QStringLiteral("Client secret"), clientSecret}}) {
        if (!refusal) {
            refusal = fieldRefusal(label, value);
        }
    }
    if (refusal) {
        setLastError(*refusal);
        tell(*refusal);
        setBusy(false);
        co_return;
    }
    const std::optional<RuntimeConfig::Drive> fresh =
        co_await freshDrive(displayName, QStringLiteral("drive"));
    if (!fresh) {
        co_return;
    }
    const RuntimeConfig::Drive drive = *fresh;
    // The remote with its last character dropped, so a remote "work:" gives the name "work".
    const QString name = drive.remote.chopped(1);
    // Used by the sign-in and enlist failures: it unlists the drive, reports only when the user
    // did not cancel, and clears busy; each caller returns right after.
    const auto fail = [this, &drive, &tell, &cancel](const std::exception& error) {
        unlist(drive);
        // A sign-in the user ended has nothing to report.
        if (!cancel.isCancelled()) {
            const QString sentence =
                QStringLiteral("Could not connect: ") + ErrorDescription::of(error);
            setLastError(sentence);
            tell(sentence);
        }
        setBusy(false);
    };

    // The same parameters go to the dialogue and then to takenBackUnlessKept, which may return a
    // message that ends the connection.
    const RcloneClient::Parameters parameters{{QStringLiteral("client_id"), clientID},
                                              {QStringLiteral("client_secret"), clientSecret},
                                              {QStringLiteral("scope"), QStringLiteral("drive")}};
    // Built before it is awaited: g++ 12 destroys temporaries of a co_await expression badly.
    const ConfigDialogue::SignIn signIn = OAuthSignIn::forDialogue(
        drive.backend, QStringLiteral("drive"), parameters,
        QStringLiteral("Opening your browser to sign in to Google\u2026"), progress);
    try {
        co_await ConfigDialogue::run(*client, name, drive.backend, parameters, signIn, cancel);
    } catch (const std::exception& error) {
        fail(error);
        co_return;
    }
    // A message here ends the connection before the drive is enlisted, shown as the last error and
    // as progress.
    if (const std::optional<QString> taken =
            co_await takenBackUnlessKept(drive, *client, drive.backend, parameters)) {
        setLastError(*taken);
        tell(*taken);
        setBusy(false);
        co_return;
    }

    // On a refused enlist the remote is withdrawn first, then fail unlists the drive and reports
    // the refusal.
    if (const std::optional<AppError> refused = co_await enlist(drive)) {
        // Nothing stays of the drive: not its remote with the token, nor its place in the list.
        co_await withdraw(drive, *client);
        fail(*refused);
        co_return;
    }
    // Once enlisted the drive stays connected; a failed first listing is still reported, and its
    // fix link, when there is one, goes on a second line of the last error.
    const std::optional<DriveIssue> issue = co_await firstListingFailure(drive);
    if (!issue) {
        revealInFinder(drive);
        tell(QStringLiteral("Connected."));
        setBusy(false);
        co_return;
    }
    tell(issue->message);
    setLastError(issue->fixURL
                     ? issue->message + u'\n' + issue->fixURL->toString(QUrl::FullyEncoded)
                     : issue->message);
    setBusy(false);
}

}  // namespace zephrilon
