/*
 * Starts a local rclone service fixture. A client holding its credentials must get a version reply
 * from core/version, and a client with a wrong password must fail with an unauthorized
 * RcloneError.
 */
#include <gtest/gtest.h>

#include "Platform/Async.h"
#include "Shared/RcloneClient.h"
#include "Shared/RcloneError.h"
#include "support/RcloneService.h"

using namespace zephrilon;

TEST(RcloneClientPostRclone, AnswersTheVersionProbeAndRejectsWrongCredentials) {
    fixtures::RcloneService service;
    const RcloneClient client(service.baseURL(), QString(), service.user(), service.password());
    const QByteArray reply = runToCompletion(client.post(QStringLiteral("core/version"), {}));
    EXPECT_TRUE(reply.contains("\"version\""));

    const RcloneClient wrong(service.baseURL(), QString(), service.user(), QStringLiteral("nope"));
    try {
        runToCompletion(wrong.post(QStringLiteral("core/version"), {}));
        FAIL() << "wrong credentials were accepted";
    } catch (const RcloneError& error) {
        EXPECT_EQ(error.kind(), RcloneError::Case::unauthorized);
    }
}
