/*
 * Checks how the model learns which drives can make public links and how it copies a link. One
 * test runs against a real rclone service with a local alias drive. The others use an HTTP stub
 * that records request bodies, so a test can count which remotes were probed and receive a made-up
 * link. Each drive's answer is kept once probed. A failed copy changes only lastError, leaving the
 * clipboard and share notice untouched, and without the runtime file nothing is sent at all.
 */
#include <gtest/gtest.h>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include "../Daemon/DaemonTestSupport.h"
#include "LibraryTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Paths.h"
#include "support/HttpStub.h"

namespace zephrilon {
namespace {

using fixtures::aliasDrive;
using fixtures::memoryDrive;

// The clipboard's current plain text, used to see whether a copy replaced it.
QString clipboardText() {
    return QGuiApplication::clipboard()->text();
}

using ShareRclone = fixtures::ServiceModelTest;

// An alias drive on the real service cannot make public links. canShare maps it to false, and
// copying a link sets an error starting with one of two messages while the notice and clipboard
// keep their seeded values.
TEST_F(ShareRclone, ALocalDriveCannotShareAndAFailedLinkChangesOnlyTheError) {
    model_.setDrives({aliasDrive()});
    runToCompletion(model_.refreshShareSupport());
    EXPECT_EQ(model_.canShare(), (AppModel::ShareSupport{{aliasDrive().domainIdentifier, false}}));

    // Seeds the clipboard and notice so the test can see that a failure leaves them alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    model_.setShareNotice(QStringLiteral("earlier notice"));
    // The file exists, so the error comes from link creation rather than a missing file.
    fixtures::writeFile(service_.localFolder() + QStringLiteral("/a.txt"), "a");
    runToCompletion(model_.copyShareLink(aliasDrive(), QStringLiteral("a.txt")));
    ASSERT_TRUE(model_.lastError());
    EXPECT_TRUE(model_.lastError()->startsWith(QStringLiteral("This drive does not support")) ||
                model_.lastError()->startsWith(QStringLiteral("That drive could not create")))
        << model_.lastError()->toStdString();
    EXPECT_EQ(model_.shareNotice(), QStringLiteral("earlier notice"));
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
}

// Which drives were probed is told by the requests a stub receives; no real service can count
// them, nor make a link offline.
class ShareStub : public testing::Test {
protected:
    // Points the runtime file at the stub's port with fixed credentials, so the model talks only
    // to the stub.
    void SetUp() override {
        QDir(Paths::dataHome()).removeRecursively();
        pointAt(stub_.baseURL().port());
    }

    static void pointAt(int port) {
        fixtures::writeRuntime(port, QStringLiteral("u"), QStringLiteral("p"));
    }

    // The "fs" of each request the stub received.
    QStringList probed() const {
        // Each request body is JSON, and its "fs" value names the remote that was asked.
        QStringList names;
        for (const auto& request : stub_.requests()) {
            names.append(QJsonDocument::fromJson(request.body)
                             .object()
                             .value(QStringLiteral("fs"))
                             .toString());
        }
        return names;
    }

    fixtures::HttpStub stub_;
    AppModel model_;
};

// The second refresh sends nothing because the alias drive's answer is kept. Adding the memory
// drive probes only "mem:".
TEST_F(ShareStub, EachDriveIsProbedOnceAndALaterDriveAlone) {
    stub_.answer(200, R"({"Features": {"PublicLink": true, "About": false}})");
    model_.setDrives({aliasDrive()});
    runToCompletion(model_.refreshShareSupport());
    runToCompletion(model_.refreshShareSupport());
    EXPECT_EQ(probed(), QStringList{QStringLiteral("local:")});
    EXPECT_EQ(model_.canShare(), (AppModel::ShareSupport{{aliasDrive().domainIdentifier, true}}));

    model_.setDrives({aliasDrive(), memoryDrive()});
    runToCompletion(model_.refreshShareSupport());
    EXPECT_EQ(probed(), (QStringList{QStringLiteral("local:"), QStringLiteral("mem:")}));
}

// An explicit false, an empty Features object and a reply without Features all count as no. A
// fresh model per reply keeps earlier answers from being reused.
TEST_F(ShareStub, RepliesWithoutTheFeatureCountAsNo) {
    const char* replies[] = {R"({"Features": {"PublicLink": false}})", R"({"Features": {}})",
                             R"({"Name": "x"})"};
    for (const char* reply : replies) {
        AppModel model;
        model.setDrives({aliasDrive()});
        stub_.answer(200, reply);
        runToCompletion(model.refreshShareSupport());
        EXPECT_EQ(model.canShare(),
                  (AppModel::ShareSupport{{aliasDrive().domainIdentifier, false}}))
            << reply;
    }
}

TEST_F(ShareStub, WithTheServiceDownEveryDriveIsNoAndStaysUnprobed) {
    // Nothing listens on this free port, so every probe fails and each drive is set to false.
    pointAt(freeLoopbackPort());
    model_.setDrives({aliasDrive(), memoryDrive()});
    runToCompletion(model_.refreshShareSupport());
    EXPECT_EQ(model_.canShare(), (AppModel::ShareSupport{{aliasDrive().domainIdentifier, false},
                                                         {memoryDrive().domainIdentifier, false}}));
    pointAt(stub_.baseURL().port());
    stub_.answer(200, R"({"Features": {"PublicLink": true}})");
    // Drives that failed are not probed again once the service is back. The stub receives nothing
    // and the alias drive stays false.
    runToCompletion(model_.refreshShareSupport());
    EXPECT_TRUE(stub_.requests().isEmpty());
    EXPECT_FALSE(model_.canShare().value(aliasDrive().domainIdentifier));
}

// The link replaces the clipboard with a single text/plain format. The request carries the path
// and remote exactly as given.
TEST_F(ShareStub, ACopiedLinkIsAloneOnTheClipboardAsPlainText) {
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    stub_.answer(200, R"({"url": "https://share.example/s/abc"})");
    runToCompletion(model_.copyShareLink(aliasDrive(), QStringLiteral("Docs/a.txt")));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(clipboardText(), QStringLiteral("https://share.example/s/abc"));
    EXPECT_EQ(model_.shareNotice(),
              QStringLiteral("Link copied. Anyone with it can open this file."));
    EXPECT_FALSE(model_.lastError());
    const QJsonObject sent = QJsonDocument::fromJson(stub_.requests().first().body).object();
    EXPECT_EQ(sent.value(QStringLiteral("remote")).toString(), QStringLiteral("Docs/a.txt"));
    EXPECT_EQ(sent.value(QStringLiteral("fs")).toString(), QStringLiteral("local:"));
}

TEST_F(ShareStub, WithoutTheServiceConfigurationNothingHappens) {
    // With no runtime file the model has no service to call. No request is made, canShare stays
    // empty, there is neither notice nor error, and the clipboard is unchanged.
    QFile::remove(*RuntimeConfig::defaultURL());
    model_.setDrives({aliasDrive()});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    runToCompletion(model_.copyShareLink(aliasDrive(), QStringLiteral("a.txt")));
    runToCompletion(model_.refreshShareSupport());
    EXPECT_TRUE(stub_.requests().isEmpty());
    EXPECT_TRUE(model_.canShare().isEmpty());
    EXPECT_FALSE(model_.shareNotice());
    EXPECT_FALSE(model_.lastError());
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
}

}  // namespace
}  // namespace zephrilon
