/*
 * Checks that a requested version is passed to the installed updater, and to none once nullptr has
 * been installed.
 */
#include "ZEBUpdatesTestFixture.h"

using UpdateHandOffTest = ZEBUpdatesTest;

TEST_F(UpdateHandOffTest, PerformUpdateGoesToTheInstalledUpdaterOnly)
{
    UpdateManager::performUpdate("3.0");
    EXPECT_EQ(handOff.versions, QStringList{"3.0"});
    UpdateHandOff::install(nullptr);
    UpdateManager::performUpdate("3.1"); // no updater: a beep, nothing handed over
    EXPECT_EQ(handOff.versions, QStringList{"3.0"});
}
