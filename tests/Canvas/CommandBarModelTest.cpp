// The command bar's decisions over a real model and a real catalog in the test HOME: what the
// field finds and filters, what Return and the rows run, the link confirmation and the move
// sheet. No rclone service runs here, so no drive has answered whether it makes links; the
// *Rclone suite moves a file through a real service.

#include <gtest/gtest.h>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

#include "../Model/ModelTesting.h"
#include "App/Canvas/CommandBarViewModel.h"
#include "App/Model/AppModel.h"
#include "CanvasTesting.h"
#include "Shell/ShellTesting.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;

class CommandBarModel : public testing::Test {
protected:
    void SetUp() override {
        model_.setDrives({alpha_, beta_, gamma_});
        bar_.setModel(&model_);
    }

    // Types `text` as the whole field and waits for its answer.
    void type(const QString& text) {
        bar_.setQuery(text);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !bar_.isSearching(); }));
    }

    QStringList titles(const QVariantList& rows) const {
        QStringList list;
        for (const QVariant& row : rows) {
            list.append(row.toMap().value("title").toString());
        }
        return list;
    }

    RuntimeConfig::Drive alpha_ = namedDrive("Alpha");
    RuntimeConfig::Drive beta_ = namedDrive("Beta");
    RuntimeConfig::Drive gamma_ = namedDrive("Private Gamma");
    AppModel model_;
    CommandBarViewModel bar_;
};

TEST_F(CommandBarModel, TheFieldFindsFilesAndFiltersCommands) {
    fixtures::catalogue(alpha_, {"report-a1", "report-a2", "report-a3", "report-a4", "report-a5",
                                 "report-a6", "report-a7", "docs/report-notes"});
    fixtures::catalogue(beta_, {"report-b1", "report-b2", "report-b3", "report-b4", "report-b5",
                                "report-b6", "beta-plan"});
    fixtures::catalogue(
        gamma_, {"report-c1", "report-c2", "report-c3", "report-c4", "report-c5", "report-c6"});

    struct Case {
        QString query;
        QStringList files;  // empty: checked by count only when count >= 0
        int fileCount;
        QStringList actions;
        QString actionsLabel;
    };
    const QStringList fixed{"Add a drive", "Check all drives for changes", "Find duplicates",
                            "Add an encrypted drive"};
    const QList<Case> cases{
        // Nothing typed: the four commands before "Privacy", no files.
        {"", {}, 0, fixed, "Actions"},
        // One character filters every command, drives included, and finds no file.
        {"v",
         {},
         0,
         {"Add a drive", "Check all drives for changes", "Add an encrypted drive", "Privacy",
          "Open Private Gamma"},
         "Actions"},
        // Locale case folding on both sides.
        {"PRIV", {}, 0, {"Privacy", "Open Private Gamma"}, "Actions"},
        {"nothing like it", {}, 0, {}, "Actions"},
        // Three drives of six hits: the first drive's six and two of the second's.
        {"report", {}, 8, {}, "Commands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        type(c.query);
        const QVariantList files = bar_.files();
        EXPECT_EQ(files.size(), c.fileCount);
        EXPECT_EQ(titles(bar_.actions()), c.actions);
        if (!files.isEmpty()) {
            EXPECT_EQ(bar_.actionsLabel(), c.actionsLabel);
        }
    }

    type("report");
    QStringList subtitles;
    for (const AppModel::SearchHit& hit : bar_.hits()) {
        subtitles.append(hit.drive.displayName);
    }
    EXPECT_EQ(subtitles,
              QStringList({"Alpha", "Alpha", "Alpha", "Alpha", "Alpha", "Alpha", "Beta", "Beta"}));

    // A space and a letter are two characters: the model trims them to the letter.
    type(" b");
    EXPECT_FALSE(bar_.files().isEmpty());
    // Files and matching commands: FILES, then COMMANDS.
    type("beta");
    EXPECT_EQ(titles(bar_.files()), QStringList({"beta-plan"}));
    EXPECT_EQ(titles(bar_.actions()), QStringList({"Open Beta"}));
    EXPECT_EQ(bar_.actionsLabel(), "Commands");
}

TEST_F(CommandBarModel, RowsShowTheirFolderAndOnlyFilesCarryTheSmallButtons) {
    fixtures::catalogue(alpha_, {"notes/zplan.txt", "zplans/inside.txt"});
    type("zplan");
    QVariantMap file;
    QVariantMap folder;
    for (const QVariant& row : bar_.files()) {
        const QVariantMap map = row.toMap();
        (map.value("symbol").toString() == "folder" ? folder : file) = map;
    }
    EXPECT_EQ(file.value("title"), "zplan.txt");
    EXPECT_EQ(file.value("subtitle"), QString("Alpha \u203A notes"));
    EXPECT_TRUE(file.value("movable").toBool());
    // No drive has said it makes links yet.
    EXPECT_FALSE(file.value("shareable").toBool());
    EXPECT_EQ(folder.value("title"), "zplans");
    EXPECT_EQ(folder.value("subtitle"), "Alpha");
    EXPECT_FALSE(folder.value("movable").toBool());
    EXPECT_FALSE(folder.value("shareable").toBool());

    // With a single drive there is nowhere to move to.
    model_.setDrives({alpha_});
    ASSERT_TRUE(QTest::qWaitFor([this] { return !bar_.isSearching(); }));
    for (const QVariant& row : bar_.files()) {
        EXPECT_FALSE(row.toMap().value("movable").toBool());
    }
}

TEST_F(CommandBarModel, ReturnRunsTheFirstResultAndAlwaysCloses) {
    QSignalSpy closed(&bar_, &CommandBarViewModel::closeRequested);
    QSignalSpy added(&bar_, &CommandBarViewModel::addDrive);
    QSignalSpy privacy(&bar_, &CommandBarViewModel::showPrivacy);
    QSignalSpy selected(&bar_, &CommandBarViewModel::selectDrive);

    type("");
    bar_.runFirst();
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(closed.size(), 1);

    type("priv");
    bar_.runFirst();
    EXPECT_EQ(privacy.size(), 1);

    type("open b");
    bar_.runFirst();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().first().toString(), beta_.domainIdentifier);

    // Nothing matches: Return only closes.
    type("zzz");
    bar_.runFirst();
    EXPECT_EQ(closed.size(), 4);
    EXPECT_EQ(added.size() + privacy.size() + selected.size(), 3);
}

TEST_F(CommandBarModel, UpAndDownMoveTheSelectionOverFilesThenCommandsAndReturnRunsIt) {
    fixtures::catalogue(beta_, {"beta-plan", "beta-notes"});
    QSignalSpy closed(&bar_, &CommandBarViewModel::closeRequested);
    QSignalSpy encrypted(&bar_, &CommandBarViewModel::addEncrypted);
    QSignalSpy selected(&bar_, &CommandBarViewModel::selectDrive);

    // Nothing typed: the four commands, the first selected; the selection stops at both ends.
    type("");
    EXPECT_EQ(bar_.selection(), 0);
    const struct {
        int step;
        int selection;
    } moves[] = {{-1, 0}, {1, 1}, {1, 2}, {5, 3}, {-1, 2}, {1, 3}};
    for (const auto& move : moves) {
        bar_.moveSelection(move.step);
        EXPECT_EQ(bar_.selection(), move.selection) << move.step;
    }
    bar_.runSelection();
    EXPECT_EQ(encrypted.size(), 1);
    EXPECT_EQ(closed.size(), 1);

    // Two files, then "Open Beta": the third row is the command. New text selects the first
    // row again.
    type("beta");
    ASSERT_EQ(titles(bar_.files()), QStringList({"beta-notes", "beta-plan"}));
    bar_.moveSelection(2);
    type("bet");
    EXPECT_EQ(bar_.selection(), 0);
    bar_.moveSelection(2);
    EXPECT_EQ(bar_.selection(), 2);
    bar_.runSelection();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().first().toString(), beta_.domainIdentifier);

    // No row at all: nothing is selected and Return only closes.
    type("zzz");
    EXPECT_EQ(bar_.selection(), -1);
    bar_.moveSelection(1);
    EXPECT_EQ(bar_.selection(), -1);
    bar_.runSelection();
    EXPECT_EQ(closed.size(), 3);
    EXPECT_EQ(encrypted.size() + selected.size(), 2);
}

TEST_F(CommandBarModel, ReturnBeforeTheAnswerActsOnTheTextAsSubmitted) {
    fixtures::catalogue(beta_, {"budget.xlsx"});
    QSignalSpy closed(&bar_, &CommandBarViewModel::closeRequested);
    QSignalSpy selected(&bar_, &CommandBarViewModel::selectDrive);
    // "budget" would find the file; Return comes before its answer.
    bar_.setQuery("budget");
    bar_.runFirst();
    EXPECT_TRUE(closed.isEmpty());
    ASSERT_TRUE(closed.wait());
    // A file hit: the drive is revealed, no command runs.
    EXPECT_TRUE(selected.isEmpty());
    EXPECT_EQ(closed.size(), 1);
}

TEST_F(CommandBarModel, TheLinkConfirmationNamesTheFileAndClosesAtOnce) {
    fixtures::catalogue(alpha_, {"<b>Plan<i>.txt"});
    type("plan<i");
    ASSERT_EQ(bar_.files().size(), 1);
    QSignalSpy closed(&bar_, &CommandBarViewModel::closeRequested);
    bar_.share(0);
    ASSERT_TRUE(bar_.sharing());
    EXPECT_EQ(bar_.shareTitle(), "Create a link anyone can open?");
    EXPECT_EQ(bar_.shareMessage(),
              QString("Alpha will make \u201C<b>Plan<i>.txt\u201D reachable by anyone with the "
                      "link, until you remove the sharing in that provider."));
    // "Create link" ends the confirmation at once; the bar stays open.
    bar_.confirmShare();
    EXPECT_FALSE(bar_.sharing());
    EXPECT_TRUE(closed.isEmpty());

    bar_.share(0);
    bar_.cancelShare();
    EXPECT_FALSE(bar_.sharing());
    EXPECT_TRUE(closed.isEmpty());
}

TEST_F(CommandBarModel, TheMoveButtonOpensTheSheetOverTheBar) {
    fixtures::catalogue(alpha_, {"film.mov"});
    type("film");
    QSignalSpy closed(&bar_, &CommandBarViewModel::closeRequested);
    bar_.move(0);
    ASSERT_NE(bar_.moveSheet(), nullptr);
    EXPECT_EQ(bar_.moveSheet()->fileName(), "film.mov");
    EXPECT_EQ(bar_.moveSheet()->sourceLine(), "From Alpha");
    EXPECT_TRUE(bar_.moving());
    bar_.moveSheet()->cancel();
    EXPECT_FALSE(bar_.moving());
    EXPECT_TRUE(closed.isEmpty());
}

// A file moved to another drive through the bar's sheet leaves the results, which follow the
// move while the bar stays open.
using CommandBarRclone = fixtures::DomainTest;

TEST_F(CommandBarRclone, AMovedFileIsNoLongerListedWhereItWas) {
    const RuntimeConfig::Drive local = fixtures::localDrive("Local");
    const RuntimeConfig::Drive memory{QStringLiteral("app.zephrilon.memory"),
                                      QStringLiteral("Memory"), service_.memoryRemote(),
                                      QStringLiteral("memory")};
    writeRuntime({local, memory});
    QFile film(service_.localFolder() + QStringLiteral("/film.mov"));
    ASSERT_TRUE(film.open(QIODevice::WriteOnly) && film.write("frames") == 6);
    film.close();
    fixtures::catalogue(local, {"film.mov"});
    AppModel model;
    model.setDrives({local, memory});
    CommandBarViewModel bar;
    bar.setModel(&model);
    bar.setQuery("film");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.isSearching(); }));
    ASSERT_EQ(bar.files().size(), 1);
    EXPECT_EQ(bar.files().first().toMap().value("subtitle").toString(), "Local");

    bar.move(0);
    ASSERT_NE(bar.moveSheet(), nullptr);
    bar.moveSheet()->setMove(true);
    bar.moveSheet()->confirm();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return model.crossCloudNotice() == "film.mov moved to Memory." && !model.crossCloud();
        },
        30000));
    EXPECT_FALSE(QFile::exists(film.fileName()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.isSearching() && bar.files().isEmpty(); }));
}

}  // namespace
}  // namespace zephrilon
