/*
 * Tests the assistant access window and its view model. After a first test of locale formatting, a
 * fixture gives an AppModel three drives, starts its agent server, loads the AgentAccessWindow QML
 * scene and drives it by clicking items found by name. The tests cover what the switch shows,
 * level pickers that write agent-permissions.json, copy buttons, per-client instructions and
 * snippet wrapping, the limits of the undo and activity lists, the skill notice, markup in names
 * shown as plain text, and an undo against a stopped rclone service that holds only its own row.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include "../Accounts/AccountsTesting.h"
#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentAccessViewModel.h"
#include "App/Agent/AgentServer.h"
#include "App/Agent/AgentViews.h"
#include "App/Design/Theme.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/QmlScene.h"
#include "support/RcloneService.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using namespace std::chrono_literals;

RuntimeConfig::Drive drive(const QString& name, const QString& backend) {
    // For example, drive("Work", "drive") gives the domain app.zephrilon.work and the remote
    // "work:".
    return {"app.zephrilon." + name.toLower(), name, name.toLower() + ':', backend};
}

// An undo entry for a copy from Photos to `onDrive`, dated `number` minutes ago, so higher numbers
// are older; the id is a fresh uppercase UUID without braces.
UndoEntry copied(int number, const QString& onDrive = "Work") {
    UndoEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.action = UndoEntry::Action::copied;
    entry.date = QDateTime::currentDateTimeUtc().addSecs(-number * 60);
    entry.tool = "transfer_file";
    entry.drive = onDrive;
    entry.driveDomain = "app.zephrilon." + onDrive.toLower();
    entry.path = QString("copy-%1.txt").arg(number);
    entry.sourceDrive = "Photos";
    entry.sourceDomain = "app.zephrilon.photos";
    entry.sourcePath = entry.path;
    return entry;
}

// An audit entry dated `number` seconds ago, so request(1) is newer than request(2).
AgentAuditEntry request(int number, bool allowed = true) {
    return {QUuid::createUuid(), QDateTime::currentDateTimeUtc().addSecs(-number), "read_file",
            QString("Work"),     QString("read notes-%1.txt").arg(number),         allowed};
}

// Times read as the user's locale writes them: the changes to the minute, the requests to the
// second.
TEST(AgentAccessViewModel, TimesFollowTheLocale) {
    // A fixed date and time makes the expected strings exact for each locale.
    const QDateTime when(QDate(2025, 1, 2), QTime(9, 5, 3));
    const struct {
        const char* locale;
        const char* change;
        const char* request;
    } cases[] = {
        {"en_US", "Delete the copy \u00b7 9:05 AM", "9:05:03 AM"},
        {"de_DE", "Delete the copy \u00b7 09:05", "09:05:03"},
        {"C", "Delete the copy \u00b7 09:05", "09:05:03"},
    };
    AppModel model;
    UndoEntry entry = copied(0);
    entry.date = when;
    model.setUndoJournal({{entry}});
    AgentAuditEntry asked = request(0);
    asked.date = when;
    model.setAgentAudit({{asked}});
    AgentAccessViewModel access;
    access.setModel(&model);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.locale);
        // The default locale is set before the rows are read, and each case expects different
        // text, so the rows are formatted at the time they are read.
        QLocale::setDefault(QLocale(row.locale));
        EXPECT_EQ(access.undoRows().value(0).toMap().value("detail").toString(),
                  QString::fromUtf8(row.change));
        EXPECT_EQ(access.activityRows().value(0).toMap().value("time").toString(),
                  QString::fromUtf8(row.request));
    }
    // Restores the C locale so that later tests do not inherit the last case's locale.
    QLocale::setDefault(QLocale::c());
}

// The window over a real model whose bridge listens, as the app shows it.
class AgentAccessView : public testing::Test {
protected:
    void SetUp() override {
        // The Notes drive is webdav and gets no grant in any test, so its picker starts at no
        // access.
        model_.setDrives({work_, photos_, drive("Notes", "webdav")});
        model_.agentServer().start(model_);
        ASSERT_TRUE(model_.agentServer().isListening());
        load();
    }

    void load() {
        // emplace replaces any scene already loaded.
        scene_.emplace();
        AgentViews::install(scene_->engine());
        window_ = scene_->load("Zephrilon.Agent", "AgentAccessWindow",
                               {{"model", QVariant::fromValue<QObject*>(&model_)}});
        ASSERT_NE(window_, nullptr);
        // The view model is found as a child of the loaded window, so it is the instance the QML
        // uses.
        access_ = window_->findChild<AgentAccessViewModel*>();
        ASSERT_NE(access_, nullptr);
    }

    QQuickItem* item(const QString& name) {
        // Rendering first keeps items and their positions current before the search.
        scene_->grab();
        QQuickItem* found = fixtures::visualItem(window_, name);
        if (!found) {
            ADD_FAILURE() << "no item named " << name.toStdString();
        }
        fixtures::scrollIntoView(found);
        return found;
    }
    // Every item of the name; the first scrolled into view.
    QList<QQuickItem*> items(const QString& name) {
        scene_->grab();
        const QList<QQuickItem*> found = fixtures::visualItems(window_, name);
        if (!found.isEmpty()) {
            fixtures::scrollIntoView(found[0]);
        }
        return found;
    }
    bool shown(const QString& name) { return item(name)->isVisible(); }
    // The window as it looks once the switch has slid to where it was put.
    void screenshot(const QString& name) {
        // Waits 300 ms for the switch's slide animation to finish before the capture.
        QTest::qWait(300);
        scene_->screenshot(name);
    }
    void switchTo(bool on) {
        // Clicks only when the state differs, then asserts that the model followed, so asking for
        // the current state twice is harmless.
        if (access_->enabled() != on) {
            scene_->click(item("switch"));
        }
        ASSERT_EQ(model_.agentPermissions().isEnabled, on);
    }
    QJsonObject permissionsFile() {
        // A missing or unreadable file gives an empty object here.
        return QJsonDocument::fromJson(
                   fixtures::readFile(*AppGroup::containerURL() + "/agent-permissions.json"))
            .object();
    }
    // The level picker of a drive, and the choice at `index` in its open menu, clicked.
    void choose(const RuntimeConfig::Drive& drive, int index) {
        QQuickItem* picker =
            item("drive-" + drive.domainIdentifier)->findChild<QQuickItem*>("level");
        scene_->click(picker);
        auto* popup = picker->property("popup").value<QObject*>();
        // The popup must be open before its list exists to be searched.
        ASSERT_TRUE(scene_->waitUntil([&] { return popup->property("opened").toBool(); }));
        auto* list = popup->property("contentItem").value<QQuickItem*>();
        QQuickItem* choice = nullptr;
        // itemAtIndex is polled because the list creates its delegates only after it is laid out.
        // Index 0 is no access, 1 is read and 2 is readWrite, as the level test shows.
        ASSERT_TRUE(scene_->waitUntil([&] {
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, choice),
                                      Q_ARG(int, index));
            return choice != nullptr;
        }));
        scene_->click(choice);
    }
    QStringList buttonTitles(const QString& name) {
        QStringList titles;
        for (QQuickItem* button : items(name)) {
            titles.append(button->property("text").toString());
        }
        return titles;
    }

    const RuntimeConfig::Drive work_ = drive("Work", "drive");
    const RuntimeConfig::Drive photos_ = drive("Photos", "dropbox");
    AppModel model_;
    std::optional<fixtures::QmlScene> scene_;
    QQuickItem* window_ = nullptr;
    AgentAccessViewModel* access_ = nullptr;
};

TEST_F(AgentAccessView, TheSwitchShowsTheCardsAndBringsEveryLevelBack) {
    // The window opens at a fixed 620 by 640 size.
    EXPECT_EQ(window_->size(), QSizeF(620, 640));
    AgentPermissions permissions;
    permissions.grants = {{work_.domainIdentifier, AgentPermissions::Level::read},
                          {photos_.domainIdentifier, AgentPermissions::Level::readWrite}};
    model_.setAgentPermissions(permissions);

    EXPECT_TRUE(shown("header"));
    EXPECT_TRUE(shown("offNote"));
    EXPECT_TRUE(shown("activityCard"));
    for (const char* card : {"drivesCard", "connectCard", "undoCard"}) {
        EXPECT_FALSE(shown(card)) << card;
    }
    EXPECT_TRUE(shown("noActivity"));
    screenshot("AgentAccessWindow-off");

    // Two rounds check that switching off and on again brings every level back, and that switching
    // off keeps both grants in the file.
    for (int round = 0; round < 2; ++round) {
        switchTo(true);
        EXPECT_FALSE(shown("offNote"));
        for (const char* card : {"drivesCard", "connectCard", "undoCard", "activityCard"}) {
            EXPECT_TRUE(shown(card)) << card;
        }
        QList<int> levels;
        for (QQuickItem* picker : items("level")) {
            levels.append(picker->property("currentIndex").toInt());
        }
        // In drive order: Work at read (1), Photos at readWrite (2) and Notes at no access (0).
        EXPECT_EQ(levels, (QList<int>{1, 2, 0}));
        switchTo(false);
        EXPECT_EQ(permissionsFile().value("grants").toObject().size(), 2);
    }

    // Drives show their backend's symbol and hue; a rule follows every row but the last.
    switchTo(true);
    QList<bool> dividers;
    for (QQuickItem* rule : items("driveDivider")) {
        dividers.append(rule->isVisible());
    }
    // Three drives give three rules, and only the last one is hidden.
    EXPECT_EQ(dividers, (QList<bool>{true, true, false}));
    const QVariantMap first = access_->drives().value(0).toMap();
    EXPECT_EQ(first.value("symbol"), "triangle.fill");
    EXPECT_EQ(first.value("color").value<QColor>(), QColor::fromHsvF(128.0f / 360, 0.62f, 0.82f));
    EXPECT_EQ(item("ready")->property("text"),
              "Ready \u2014 Zephrilon must stay running for assistants to reach it.");
    EXPECT_EQ(item("readyDot")->property("color").value<QColor>().rgba(), Theme::ok().rgba());
    EXPECT_EQ(item("writeNote")->property("text"),
              "Write access lets an assistant change and create files. Before it replaces a "
              "file, the old version is kept so you can undo the change below; it does not "
              "replace a file larger than 8.4 MB.");
}

TEST_F(AgentAccessView, ALevelChosenIsStoredAndNoAccessRemovesTheGrant) {
    switchTo(true);
    // Choosing index 2 stores "readWrite"; index 0 removes the key altogether rather than storing
    // a level.
    choose(work_, 2);
    EXPECT_EQ(permissionsFile().value("grants").toObject(),
              (QJsonObject{{work_.domainIdentifier, "readWrite"}}));
    choose(work_, 0);
    EXPECT_TRUE(permissionsFile().value("grants").toObject().isEmpty());
    choose(work_, 1);
    EXPECT_EQ(permissionsFile().value("grants").toObject(),
              (QJsonObject{{work_.domainIdentifier, "read"}}));
    EXPECT_EQ(model_.agentPermissions().level(work_.domainIdentifier),
              AgentPermissions::Level::read);
}

TEST_F(AgentAccessView, WithoutDrivesTheCardSaysSo) {
    model_.setDrives({});
    switchTo(true);
    EXPECT_TRUE(shown("noDrives"));
    EXPECT_EQ(item("noDrives")->property("text"), "No drives connected yet.");
    EXPECT_TRUE(items("level").isEmpty());
    // The note follows directly.
    EXPECT_DOUBLE_EQ(item("writeNote")->y(),
                     item("noDrives")->y() + item("noDrives")->height() + 8);
}

TEST_F(AgentAccessView, CopyMarksOnlyTheBoxCopiedLast) {
    switchTo(true);
    const auto copyButton = [&](const QString& box) {
        QQuickItem* button = item(box)->findChild<QQuickItem*>("copy");
        fixtures::scrollIntoView(button);
        return button;
    };
    // copyButton scrolls the button into view again each time, since a click needs it on screen.
    scene_->click(copyButton("config"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), access_->configSnippet());
    EXPECT_EQ(copyButton("config")->property("text"), "Copied");
    scene_->click(copyButton("prompt"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Look across my connected drives and tell me what is taking up the most space, and "
              "whether anything is stored in more than one place.");
    EXPECT_EQ(copyButton("config")->property("text"), "Copy");
    EXPECT_EQ(copyButton("prompt")->property("text"), "Copied");

    // The first box's reset comes first and leaves the mark; the second's takes it.
    access_->expireCopy("config");
    EXPECT_EQ(copyButton("prompt")->property("text"), "Copied");
    EXPECT_TRUE(scene_->waitUntil([&] { return access_->copiedID().isEmpty(); }));
    EXPECT_EQ(copyButton("prompt")->property("text"), "Copy");
}

TEST_F(AgentAccessView, TheConfigurationFileShowsOnlyForClaudeDesktop) {
    switchTo(true);
    // The snippet is expected to point at the helper beside the running binary.
    const QString helper = QCoreApplication::applicationDirPath() + "/zephrilon-mcp";
    // The order starts with the client that shows the path, so a later client must hide it again.
    const AgentClient::Case order[] = {AgentClient::Case::claudeDesktop, AgentClient::Case::other,
                                       AgentClient::Case::claudeCode};
    for (const AgentClient::Case kind : order) {
        const AgentClient client(kind);
        SCOPED_TRACE(client.title().toStdString());
        scene_->click(item(QString("client%1").arg(int(kind))));
        EXPECT_EQ(item("instructions")->property("text"), client.instructions());
        EXPECT_EQ(item("config")->findChild<QQuickItem*>("snippetText")->property("text"),
                  client.snippet(helper));
        EXPECT_EQ(shown("configPath"), kind == AgentClient::Case::claudeDesktop);
        if (kind == AgentClient::Case::claudeDesktop) {
            EXPECT_EQ(item("configPath")->property("text"),
                      "~/.config/Claude/claude_desktop_config.json");
            screenshot("AgentAccessWindow-claude-desktop");
        }
    }
}

// A snippet too long for its line goes on after a space or a path separator, never inside a
// name.
TEST_F(AgentAccessView, ASnippetWrapsBetweenNamesNeverInsideOne) {
    switchTo(true);
    for (const AgentClient::Case kind : AgentClient::allCases) {
        const AgentClient client(kind);
        SCOPED_TRACE(client.title().toStdString());
        scene_->click(item(QString("client%1").arg(int(kind))));
        QQuickItem* snippet = item("config")->findChild<QQuickItem*>("snippetText");
        const QString text = snippet->property("text").toString();
        // -1 marks that no position has been measured yet.
        qreal lineTop = -1;
        for (int position = 0; position < text.size(); ++position) {
            QRectF place;
            QMetaObject::invokeMethod(snippet, "positionToRectangle", Q_RETURN_ARG(QRectF, place),
                                      Q_ARG(int, position));
            // A rectangle lower than the previous one means the line broke before this position,
            // so the character before it must be a space, a slash, a hyphen or a line feed.
            if (lineTop >= 0 && place.y() > lineTop && position > 0) {
                const QChar before = text.at(position - 1);
                EXPECT_TRUE(before == u' ' || before == u'/' || before == u'-' || before == u'\n')
                    << "broken after " << text.left(position).toStdString();
            }
            lineTop = place.y();
        }
    }
}

TEST_F(AgentAccessView, TheNewestChangesAndRequestsAreListed) {
    switchTo(true);
    EXPECT_TRUE(shown("nothingToUndo"));
    UndoJournal journal;
    // Nine copies numbered 1 to 9, older as the number grows, plus an undone copy placed first.
    for (int number = 1; number <= 9; ++number) {
        journal.entries.append(copied(number));
    }
    UndoEntry undone = copied(0);
    undone.undone = true;
    journal.entries.prepend(undone);
    model_.setUndoJournal(journal);
    AgentAuditLog audit;
    for (int number = 1; number <= 13; ++number) {
        // Thirteen requests, where numbers 4, 8 and 12 are refused.
        audit.entries.append(request(number, number % 4 != 0));
    }
    model_.setAgentAudit(audit);

    QStringList summaries;
    for (QQuickItem* row : items("undoRow")) {
        summaries.append(row->findChild<QQuickItem*>("summary")->property("text").toString());
    }
    // Eight rows: the undone entry is left out and only the newest eight of the nine remain,
    // copy-1 to copy-8.
    EXPECT_EQ(summaries.size(), 8);
    EXPECT_EQ(summaries.value(0), "Copied copy-1.txt to Work");
    EXPECT_EQ(summaries.value(7), "Copied copy-8.txt to Work");
    EXPECT_TRUE(items("undoRow")[0]
                    ->findChild<QQuickItem*>("detail")
                    ->property("text")
                    .toString()
                    .startsWith("Delete the copy \u00b7 "));
    const QList<QQuickItem*> requests = items("activityRow");
    // Only 12 of the 13 requests are listed, the newest first.
    ASSERT_EQ(requests.size(), 12);
    EXPECT_EQ(requests[0]->findChild<QQuickItem*>("summary")->property("text"),
              "read_file on Work \u2014 read notes-1.txt");
    // Row 3 is request 4, which was refused; its symbol URL ends in the warn colour's hex without
    // the '#'.
    EXPECT_EQ(requests[3]->findChild<QQuickItem*>("outcome")->property("source").toString(),
              "image://symbol/xmark.circle/" + Theme::warn().name().mid(1));
    EXPECT_FALSE(shown("noActivity"));
    screenshot("AgentAccessWindow-activity");
    // Calling item scrolls the undo card into view for the next capture.
    item("undoCard");
    screenshot("AgentAccessWindow-undo");
    item("header");
    screenshot("AgentAccessWindow-on");

    // Busy: no Undo, but Clear and Install.
    model_.setBusy(true);
    // The eight Undo buttons are still there while busy, only disabled.
    EXPECT_EQ(buttonTitles("undo").size(), 8);
    for (QQuickItem* undo : items("undo")) {
        EXPECT_FALSE(undo->isEnabled());
    }
    EXPECT_TRUE(item("clear")->isEnabled());
    EXPECT_TRUE(item("install")->isEnabled());
    model_.setBusy(false);
    for (QQuickItem* undo : items("undo")) {
        EXPECT_TRUE(undo->isEnabled());
    }

    scene_->click(item("clear"));
    EXPECT_TRUE(model_.agentAudit().entries.isEmpty());
    EXPECT_TRUE(shown("noActivity"));
    EXPECT_TRUE(items("activityRow").isEmpty());
}

TEST_F(AgentAccessView, InstallingTheSkillSaysHowItWent) {
    switchTo(true);
    EXPECT_EQ(item("install")->property("text"), "Install");
    EXPECT_FALSE(shown("skillNotice"));
    scene_->click(item("install"));
    EXPECT_EQ(item("skillNotice")->property("text"),
              "Installed. Restart your assistant to pick it up.");
    EXPECT_EQ(item("skillNotice")->property("color").value<QColor>().rgba(),
              Theme::accent().rgba());
    EXPECT_EQ(item("install")->property("text"), "Reinstall");

    // Return and the Done button must each emit done once, giving 2.
    QSignalSpy done(window_, SIGNAL(done()));
    QTest::keyClick(&scene_->window(), Qt::Key_Return);
    scene_->click(item("done"));
    EXPECT_EQ(done.count(), 2);
}

// Names of drives and files come from outside: markup in them shows as it stands and fetches
// nothing.
TEST_F(AgentAccessView, NamesWithMarkupShowLiterally) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    // The markup points at a local listener on its own port, so any attempt to fetch the image
    // would show up as a pending connection.
    const QString marked = QString("<img src=\"http://127.0.0.1:%1/\">").arg(listener.serverPort());
    RuntimeConfig::Drive odd = drive("Odd", "s3");
    odd.displayName = marked;
    model_.setDrives({odd});
    UndoEntry entry = copied(1);
    entry.path = marked;
    model_.setUndoJournal({{entry}});
    AgentAuditEntry asked = request(1, false);
    asked.drive = marked;
    model_.setAgentAudit({{asked}});
    switchTo(true);

    EXPECT_EQ(item("driveName")->property("text"), marked);
    EXPECT_EQ(items("undoRow")[0]->findChild<QQuickItem*>("summary")->property("text"),
              "Copied " + marked + " to Work");
    EXPECT_EQ(items("activityRow")[0]->findChild<QQuickItem*>("summary")->property("text"),
              "read_file on " + marked + " \u2014 read notes-1.txt");
    for (const QString& name : {QString("driveName"), QString("summary")}) {
        for (QQuickItem* text : items(name)) {
            EXPECT_EQ(text->property("textFormat").toInt(), 0);  // Text.PlainText
        }
    }
    screenshot("AgentAccessWindow-markup");
    // Processes events so that a connection attempt, if one happened, is pending before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(listener.hasPendingConnections());
}

// An undo that waits on a service that does not answer: its row waits, the others do not.
class AgentAccessRcloneView : public AgentAccessView {
protected:
    void SetUp() override {
        // The runtime configuration with the service's port and credentials is written before the
        // base SetUp, so the model loaded there reaches this service.
        RuntimeConfig{1, {service_.port(), service_.user(), service_.password()}, {}}.write(
            *RuntimeConfig::defaultURL());
        AgentAccessView::SetUp();
    }

    fixtures::RcloneService service_;
};

TEST_F(AgentAccessRcloneView, AnUndoInFlightHoldsOnlyItsOwnRow) {
    const std::chrono::milliseconds timeout = RcloneClient::transferTimeout();
    // A 1.5 s time-out makes the stalled undo fail soon; the old value is put back once the error
    // has arrived.
    RcloneClient::setTransferTimeout(1500ms);
    // Entries that noted what the copy left, so that the undo asks the drive about the file.
    UndoJournal journal{{copied(1), copied(2)}};
    for (UndoEntry& entry : journal.entries) {
        entry.leftSize = 5;
        entry.leftModified = entry.date;
    }
    model_.setUndoJournal(journal);
    switchTo(true);
    // SIGSTOP freezes the service, so the undo's request waits without an answer.
    ASSERT_EQ(::kill(pid_t(service_.pid()), SIGSTOP), 0);
    scene_->click(items("undo")[0]);
    EXPECT_FALSE(items("undo")[0]->isEnabled());
    EXPECT_TRUE(items("undo")[1]->isEnabled());
    // The row's Undo stays disabled while the first undo runs.
    scene_->click(items("undo")[0]);  // pressed again while it runs: nothing more starts
    screenshot("AgentAccessWindow-undoing");
    ::kill(pid_t(service_.pid()), SIGCONT);
    EXPECT_TRUE(scene_->waitUntil([&] { return model_.lastError().has_value(); }));
    RcloneClient::setTransferTimeout(timeout);
    EXPECT_TRUE(model_.lastError()->startsWith("Could not undo that: "));
    EXPECT_TRUE(scene_->waitUntil([&] { return items("undo")[0]->isEnabled(); }));
    // Both rows remain, because the undo failed and its entry stays in the journal.
    EXPECT_EQ(items("undoRow").size(), 2);
}

}  // namespace
}  // namespace zephrilon
