/*
 * Walks rclone's configuration dialogue for a new remote. run() wraps converse(), which creates
 * the remote and then answers each step until its state is empty or maximumAnswers replies have
 * been sent. The sign-in's start callback and its token are used only for the two questions that
 * need them. On any failure, run() deletes the half-made remote and rethrows the original error.
 */
#include "App/Accounts/ConfigDialogue.h"

#include <exception>

#include "App/Model/AppError.h"

namespace zephrilon::ConfigDialogue {

namespace {

QString questionOf(const RcloneClient::ConfigStep& step) {
    // A step without an option has an empty question, and the loop then replies "".
    return step.option ? step.option->name.value_or(QString()) : QString();
}

QCoro::Task<QString> signedInToken(const SignIn& signIn, CancellationToken cancel) {
    QString token;
    if (signIn.token) {
        token = co_await signIn.token(cancel);
    }
    // A missing token function counts the same as an empty token.
    if (token.isEmpty()) {
        throw AppError::message(QStringLiteral("the sign-in gave no token."));
    }
    co_return token;
}

// The answers, up to the last; throws what fails.
QCoro::Task<void> converse(const RcloneClient& client, const QString& name, const QString& type,
                           const RcloneClient::Parameters& parameters, const SignIn& signIn,
                           CancellationToken cancel) {
    RcloneClient::ConfigStep step = co_await client.beginConfig(name, type, parameters, cancel);
    // If the last continueConfig still has a state after 12 answers, the loop ends and the
    // dialogue returns normally.
    for (int answers = 0; answers < maximumAnswers && !step.state.value_or(QString()).isEmpty();
         ++answers) {
        const QString question = questionOf(step);
        QString reply;
        if (question == QLatin1String("config_is_local")) {
            if (signIn.starting) {
                signIn.starting();
            }
            // "false" keeps rclone from opening its own local sign-in.
            reply = QStringLiteral("false");
        } else if (question == QLatin1String("config_token")) {
            reply = co_await signedInToken(signIn, cancel);
        } else if (step.option) {
            reply = answer(*step.option);
        }
        step = co_await client.continueConfig(name, *step.state, reply, cancel);
        // Only the replies to answers are checked for an error, not the step from beginConfig.
        if (!step.error.value_or(QString()).isEmpty()) {
            throw AppError::message(*step.error);
        }
    }
}

}  // namespace

QString answer(const RcloneClient::ConfigStep::Option& question) {
    const QString name = question.name.value_or(QString());
    if (name == QLatin1String("config_team_drive") ||
        name == QLatin1String("config_change_team_drive")) {
        // Shared-drive questions are declined.
        return QStringLiteral("false");
    }
    return question.defaultString.value_or(QString());
}

QCoro::Task<void> run(RcloneClient client, QString name, QString type,
                      RcloneClient::Parameters parameters, SignIn signIn,
                      CancellationToken cancel) {
    // The exception is stored here and handled outside the catch block, because C++ forbids
    // co_await inside a catch handler.
    std::exception_ptr failure;
    try {
        co_await converse(client, name, type, parameters, signIn, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // rclone writes the remote before it asks; half-made, it would never list. The deletion
    // runs even when the dialogue was cancelled, so it gets a token of its own.
    try {
        co_await client.deleteRemote(name);
    } catch (const std::exception&) {
    }
    std::rethrow_exception(failure);
}

}  // namespace zephrilon::ConfigDialogue
