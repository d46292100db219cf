/*
 * Pins down how the ZEBDownloadStateRules predicates sort download states. One test walks a table
 * that pairs each state with the expected answer of five predicates. A second test ignores the
 * table and goes through the raw numbers 0 to 14, checking that finished, failed, running and
 * waiting never overlap. Finished-with-file is no fifth group but a part of finished, so it is
 * checked by implication and left out of the count.
 */
#include "model/ZEBDownloadStateRules.h"

#include <gtest/gtest.h>

namespace {

struct StateCase {
    ZEBDownloadState state;
    bool finished;
    bool failed;
    bool running;
    bool waiting;
    // Narrower than finished: a download opened in the browser or finished in its owning app is
    // finished but has false here.
    bool finishedWithFile;
};

// Every value a stored request may carry, including the unassigned 10 and one
// past the last, which must count as none of the groups.
const StateCase kCases[] = {
    {ZEBDownloadStateNone, false, false, false, false, false},
    {ZEBDownloadStateUnsynced, false, false, false, true, false},
    {ZEBDownloadStateSynced, false, false, false, true, false},
    {ZEBDownloadStateWaitingInQueue, false, false, false, true, false},
    {ZEBDownloadStateDownloading, false, false, true, false, false},
    {ZEBDownloadStateFailed, false, true, false, false, false},
    {ZEBDownloadStateFinished, true, false, false, false, true},
    {ZEBDownloadStateCancelled, false, false, false, false, false},
    {ZEBDownloadStateFinishedOpenedInBrowser, true, false, false, false, false},
    {ZEBDownloadStatePausedForSystemSleep, false, false, false, false, false},
    {ZEBDownloadState(10), false, false, false, false, false},
    {ZEBDownloadStateFailedOpeningInExternalApp, false, true, false, false, false},
    {ZEBDownloadStateFinishedInOwningApp, true, false, false, false, false},
    {ZEBDownloadStateFinishedAndOpenedInRuleApp, true, false, false, false, true},
    {ZEBDownloadState(14), false, false, false, false, false},
};

TEST(ZEBDownloadStateRules, SortsEveryStateIntoItsGroup)
{
    for (const StateCase &c : kCases) {
        SCOPED_TRACE(testing::Message() << "state " << quint64(c.state));
        EXPECT_EQ(ZEBDownloadStateRules::isFinished(c.state), c.finished);
        EXPECT_EQ(ZEBDownloadStateRules::isFailed(c.state), c.failed);
        EXPECT_EQ(ZEBDownloadStateRules::isRunning(c.state), c.running);
        EXPECT_EQ(ZEBDownloadStateRules::isWaiting(c.state), c.waiting);
        EXPECT_EQ(ZEBDownloadStateRules::isFinishedWithFile(c.state), c.finishedWithFile);
    }
}

TEST(ZEBDownloadStateRules, NoStateBelongsToTwoGroups)
{
    for (quint64 value = 0; value <= 14; ++value) {
        const auto state = ZEBDownloadState(value);
        // Each bool becomes 0 or 1, so the sum is the number of groups the state is in. A sum of 0
        // is allowed: cancelled, for one, belongs to none.
        const int groups = int(ZEBDownloadStateRules::isFinished(state)) + int(ZEBDownloadStateRules::isFailed(state))
                           + int(ZEBDownloadStateRules::isRunning(state))
                           + int(ZEBDownloadStateRules::isWaiting(state));
        EXPECT_LE(groups, 1) << "state " << value;
        if (ZEBDownloadStateRules::isFinishedWithFile(state))
            EXPECT_TRUE(ZEBDownloadStateRules::isFinished(state)) << "state " << value;
    }
}

} // namespace
