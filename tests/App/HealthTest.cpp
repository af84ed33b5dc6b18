/*
 * Checks the Health value type: the text each factory shows, that a default-constructed value
 * equals ready(), and that two values are equal only when both their case and their message match.
 */
#include <gtest/gtest.h>

#include "App/Model/Health.h"

namespace zephrilon {
namespace {

TEST(Health, ShowsAWordForEachStateAndTheMessageWhereThereIsOne) {
    EXPECT_EQ(Health::ready().text(), "Ready");
    EXPECT_EQ(Health::syncing().text(), "Updating");
    EXPECT_EQ(Health::notRegistered().text(), "Not showing in the file manager");
    EXPECT_EQ(Health::attention("Switched off in System Settings").text(),
              "Switched off in System Settings");
    EXPECT_EQ(Health::offline("Background service stopped").text(), "Background service stopped");
    // A default-constructed Health is the ready state, so a value that was never set reads as
    // "Ready".
    EXPECT_EQ(Health(), Health::ready());
}

TEST(Health, ValuesAreEqualByCaseAndMessage) {
    EXPECT_EQ(Health::attention("a"), Health::attention("a"));
    EXPECT_NE(Health::attention("a"), Health::attention("b"));
    // The same message in another case is another state.
    EXPECT_NE(Health::attention("a"), Health::offline("a"));
    EXPECT_NE(Health::ready(), Health::syncing());
    EXPECT_NE(Health::notRegistered(), Health::attention(""));
}

}  // namespace
}  // namespace zephrilon
