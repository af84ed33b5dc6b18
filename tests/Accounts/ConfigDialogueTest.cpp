/*
 * Runs ConfigDialogue::run against a scripted HTTP stub and checks the answers it sends, how many
 * sign-ins it starts, the error it ends with, and whether it deletes the remote it made. Each
 * Script lists the stub's replies in turn, what the sign-in returns, the expected "result" of
 * every config/update, and the expected failure text. The stub also checks the order of requests:
 * after every configuration change that succeeds, an fscache/clear must come before the next
 * request. Every run creates a "drive" remote named "made". A failing run must end with
 * config/delete followed by its clear.
 */
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>

#include "App/Accounts/ConfigDialogue.h"
#include "App/Model/AppError.h"
#include "Platform/Core/Async.h"
#include "support/HttpStub.h"

namespace zephrilon {
namespace {

// rclone's configuration dialogue against scripted replies: a real service cannot be made to
// ask the questions of every backend, fail an answer with a text of the test's, or never stop
// asking, so a stand-in answers "config/create" and each "config/update" in turn.
struct Script {
    const char* name;
    QList<QByteArray> replies;     // "500" for an HTTP failure; the last one repeats
    std::optional<QString> token;  // what the sign-in gives; none: it fails with "no browser"
    QStringList answers;           // the results sent, in order
    QString failure;  // what() of the error (only its start when it ends "("); empty for none
    // How many times the sign-in's start callback is expected to run.
    int signInStarts = 0;
};

// A question whose name is config_is_local. The cases show the dialogue answers "false" to it and
// starts one sign-in each time it is asked.
const QByteArray isLocal =
    R"({"State":"*oauth-islocal,teamdrive,,","Option":{"Name":"config_is_local","DefaultStr":"true"}})";
// The token question; it is answered with what the sign-in returns.
const QByteArray tokenAsked =
    R"({"State":"*oauth-authorize,teamdrive,,","Option":{"Name":"config_token","DefaultStr":""}})";

TEST(ConfigDialogue, AnswersEachQuestionAndDeletesTheRemoteWhenItFails) {
    // The "twelfth answer" script has one reply that repeats forever, and exactly twelve "y"
    // answers are expected before the dialogue stops. In "the creation's error" case, the Error in
    // the create reply is ignored and the update's empty Error ends the dialogue. With an empty
    // token the dialogue fails with its own text after answering "false" once.
    const Script scripts[] = {
        {"no state: nothing is asked", {"{}"}, {}, {}, {}},
        {"a question with an empty state ends it",
         {R"({"State":"","Option":{"Name":"config_type","DefaultStr":"x"}})"},
         {},
         {},
         {}},
        {"other questions get rclone's suggestion, shared drives no",
         {R"({"State":"a","Option":{"Name":"config_type","DefaultStr":"standard"}})",
          R"({"State":"b","Option":{"Help":"nameless"}})", R"({"State":"c"})",
          R"({"State":"d","Option":{"Name":"config_change_team_drive","DefaultStr":"true"}})",
          R"({"State":"e","Option":{"Name":"config_team_drive"}})", "{}"},
         {},
         {"standard", "", "", "false", "false"},
         {}},
        {"the twelfth answer ends it",
         {R"({"State":"again","Option":{"Name":"config_more","DefaultStr":"y"}})"},
         {},
         QStringList(12, "y"),
         {}},
        {"the creation's error is not looked at",
         {R"({"State":"s","Error":"from create","Option":{"Name":"q"}})", R"({"Error":""})"},
         {},
         {""},
         {}},
        {"an answer's error fails it with rclone's text",
         {R"({"State":"s","Option":{"Name":"q"}})",
          R"({"State":"t","Error":"Error 403: access_denied \u2014 \"quoted\""})"},
         {},
         {""},
         "Error 403: access_denied \u2014 \"quoted\""},
        {"a sign-in each time rclone asks",
         {isLocal, isLocal, "{}"},
         {},
         {"false", "false"},
         {},
         2},
        {"the sign-in's token",
         {isLocal, tokenAsked, "{}"},
         QString("{\"access_token\":\"x\"}"),
         {"false", "{\"access_token\":\"x\"}"},
         {},
         1},
        {"no token",
         {isLocal, tokenAsked},
         QString(""),
         {"false"},
         "the sign-in gave no token.",
         1},
        {"a failed sign-in", {tokenAsked}, {}, {}, "no browser"},
        {"a refused creation", {"500"}, {}, {}, "backend("},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        fixtures::HttpStub stub;
        // Index of the next scripted reply. fscache/clear and config/delete do not use one up.
        qsizetype next = 0;
        // Each change of the configuration the service took is followed by the service
        // forgetting the file systems it made from the old one.
        std::atomic<bool> clearOwed = false;
        stub.respond([&](const fixtures::HttpStub::Request& request) {
            if (request.target == "/fscache/clear") {
                clearOwed = false;
                return fixtures::HttpStub::Reply{};
            }
            // exchange(true) marks a clear as owed and reports whether one already was.
            EXPECT_FALSE(clearOwed.exchange(true))
                << "nothing cleared before " << request.target.constData();
            if (request.target == "/config/delete") {
                return fixtures::HttpStub::Reply{};
            }
            // Past the end of the script, value() falls back to the last reply, so a repeating
            // question keeps coming.
            const QByteArray reply = script.replies.value(next, script.replies.constLast());
            ++next;
            if (reply == "500") {
                // A refused request changed nothing, so no clear is owed for it.
                clearOwed = false;
                return fixtures::HttpStub::Reply{500, R"({"error":"refused"})", {}};
            }
            return fixtures::HttpStub::Reply{200, reply, {}};
        });
        int starts = 0;
        // The first callable counts starts. The second returns the script's token, or throws an
        // AppError "no browser" when the script has none.
        const ConfigDialogue::SignIn signIn{[&starts] { ++starts; },
                                            [&script](CancellationToken) -> QCoro::Task<QString> {
                                                if (!script.token) {
                                                    throw AppError::message("no browser");
                                                }
                                                co_return *script.token;
                                            }};
        QString failure;
        try {
            // Any exception is caught, and its what() becomes the failure compared below.
            runToCompletion(ConfigDialogue::run(RcloneClient(stub.baseURL(), "", "u", "p"), "made",
                                                "drive", {{"client_id", "id"}}, signIn));
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }

        // A run that ends with a clear owed never cleared after its last change.
        EXPECT_FALSE(clearOwed);
        QStringList answers;
        bool deleted = false;
        for (const auto& request : stub.requests()) {
            if (request.target == "/fscache/clear") {
                continue;
            }
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            EXPECT_EQ(body.value("name"), "made");
            if (request.target == "/config/update") {
                // The answer is the opt.result of each update's body, in the order sent.
                answers.append(body["opt"]["result"].toString());
            }
            deleted = deleted || request.target == "/config/delete";
        }
        EXPECT_EQ(stub.requests().value(0).target, "/config/create");
        EXPECT_EQ(answers, script.answers);
        EXPECT_EQ(starts, script.signInStarts);
        if (script.failure.isEmpty()) {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_FALSE(deleted);
        } else {
            // rclone's own errors are told by their case; the dialogue's by their whole text.
            EXPECT_TRUE(script.failure.endsWith('(') ? failure.startsWith(script.failure)
                                                     : failure == script.failure)
                << failure.toStdString();
            EXPECT_TRUE(deleted);
            // The delete is second to last because the fscache/clear it owes comes after it.
            EXPECT_EQ(stub.requests().value(stub.requests().size() - 2).target, "/config/delete");
        }
    }
}

}  // namespace
}  // namespace zephrilon
