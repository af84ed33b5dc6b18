// The copy or move sheet's choices over a real model: which drive it offers and picks, its
// texts, and what confirming does when there is, and is not, somewhere to send the file.

#include <gtest/gtest.h>
#include <QSignalSpy>

#include "App/Canvas/MoveToDriveViewModel.h"
#include "App/Model/AppModel.h"
#include "CanvasTesting.h"
#include "Shell/ShellTesting.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;

class MoveToDriveModel : public testing::Test {
protected:
    RuntimeConfig::Drive one_ = namedDrive("One");
    RuntimeConfig::Drive two_ = namedDrive("Two");
    RuntimeConfig::Drive three_ = namedDrive("Three");
    AppModel model_;
};

TEST_F(MoveToDriveModel, ItPicksTheFirstOtherDriveAndFollowsTheDriveList) {
    model_.setDrives({one_, two_, three_});
    MoveToDriveViewModel sheet(&model_, fixtures::catalogFile(two_, "a.txt"), two_);
    EXPECT_EQ(sheet.destinations(), QList<RuntimeConfig::Drive>({one_, three_}));
    EXPECT_EQ(sheet.destination(), one_);
    EXPECT_EQ(sheet.destinationIndex(), 0);

    sheet.setDestinationIndex(1);
    EXPECT_EQ(sheet.destination(), three_);
    // The chosen drive goes: the first other drive left takes its place.
    model_.setDrives({one_, two_});
    EXPECT_EQ(sheet.destination(), one_);
    EXPECT_TRUE(sheet.hasDestinations());

    // No other drive: nowhere to send it, and confirming sends nothing.
    model_.setDrives({two_});
    EXPECT_FALSE(sheet.hasDestinations());
    EXPECT_EQ(sheet.destinationIndex(), -1);
    QSignalSpy done(&sheet, &MoveToDriveViewModel::done);
    sheet.confirm();
    EXPECT_TRUE(done.isEmpty());
    EXPECT_EQ(sheet.nowhereText(), "There is nowhere to send it — connect a second drive first.");
}

TEST_F(MoveToDriveModel, TheSwitchTurnsCopyIntoMove) {
    model_.setDrives({one_, two_});
    MoveToDriveViewModel sheet(&model_, fixtures::catalogFile(one_, "a.txt"), one_);
    struct Case {
        bool move;
        QString title;
        QString button;
    };
    for (const Case& c :
         {Case{false, "Copy to another drive", "Copy"}, Case{true, "Move to another drive", "Move"},
          Case{false, "Copy to another drive", "Copy"}}) {
        sheet.setMove(c.move);
        EXPECT_EQ(sheet.title(), c.title);
        EXPECT_EQ(sheet.confirmTitle(), c.button);
    }
    EXPECT_EQ(sheet.moveLabel(), "Remove it from One afterwards");
    EXPECT_EQ(sheet.sourceLine(), "From One");
}

TEST_F(MoveToDriveModel, ConfirmingEndsTheSheetAtOnceAndOnlyOnce) {
    model_.setDrives({one_, two_});
    MoveToDriveViewModel sheet(&model_, fixtures::catalogFile(one_, "a.txt"), one_);
    QSignalSpy done(&sheet, &MoveToDriveViewModel::done);
    sheet.confirm();
    // Without a service the transfer does not start; the sheet does not wait for it anyway.
    EXPECT_EQ(done.size(), 1);
    sheet.confirm();
    EXPECT_EQ(done.size(), 1);
}

}  // namespace
}  // namespace zephrilon
