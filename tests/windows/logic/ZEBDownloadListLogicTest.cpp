/*
 * Checks the decision functions of the downloads window as plain input and output: list diffing,
 * sorting, status line, zoom size, row buttons, progress bar, context menu, error classes and drag
 * rules. Each test builds its models in memory with the small helpers below, calls the functions
 * directly and compares the returned values, so no test depends on another or on an order of runs.
 * Many expectations compare shared pointers, which means identity: the very object put in has to
 * come out at the expected place.
 */
#include "windows/lists/ZEBDownloadListLogic.h"

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"

#include <gtest/gtest.h>

#include <random>

using namespace ZEBDownloadListLogic;

namespace {

// A fixed instant in UTC, so that date order depends neither on the clock nor on the time zone of
// the machine. makeDownload counts minutes from here, makeMac counts seconds.
const QDateTime kBase = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Both dates get the same value, so a larger `minutes` means newer whichever of them is compared.
// The record ID is built from minutes and state alone, so two downloads with the same pair share
// an ID. Without `mac` the download counts as unassigned.
std::shared_ptr<ZEBDownload> makeDownload(ZEBDownloadState state, int minutes, const QString &mac = {})
{
    auto d = std::make_shared<ZEBDownload>();
    d->setDownloadState(state);
    d->setDateAssigned(kBase.addSecs(minutes * 60));
    d->setCreationDate(kBase.addSecs(minutes * 60));
    d->setMacRecordID(mac);
    d->setRecordID(QStringLiteral("R%1-%2").arg(minutes).arg(int(state)));
    return d;
}

// Every local download belongs to the Mac "THIS" and gets no date here; the tests using it expect
// results in the order of the engine list instead.
std::shared_ptr<ZEBLocalDownload> makeLocal(ZEBDownloadState state, const QString &id)
{
    auto d = std::make_shared<ZEBLocalDownload>();
    d->setDownloadState(state);
    d->setRecordID(id);
    d->setMacRecordID(QStringLiteral("THIS"));
    return d;
}

std::shared_ptr<ZEBRegisteredDevice> makeMac(const QString &id, const QString &name, int created, int modified,
                                             bool mac = true)
{
    auto m = std::make_shared<ZEBRegisteredDevice>();
    m->setRecordID(id);
    m->setName(name);
    m->setCreationDate(kBase.addSecs(created));
    m->setModificationDate(kBase.addSecs(modified));
    m->setIsiOSDevice(!mac);
    return m;
}

// Turns small numbers into addresses inside `storage`, so the same number gives the same pointer
// in both lists of a case. Only the addresses matter, the integers stored there are not read.
// `storage` has to outlive the result, must not be resized meanwhile, and needs more elements than
// the highest number used.
std::vector<const void *> ptrs(std::initializer_list<int> values, const std::vector<int> &storage)
{
    std::vector<const void *> list;
    for (int v : values)
        list.push_back(&storage[size_t(v)]);
    return list;
}

} // namespace

TEST(ZEBDownloadListDiff, PermutationsTurnOldIntoNew)
{
    // Ten elements because the cases go up to number 9.
    const std::vector<int> s(10);
    // The initializer lists do not own their elements. The arrays behind them live as long as
    // `cases`, so a Case copied to somewhere longer-lived would point at dead memory.
    struct Case {
        std::initializer_list<int> from, to;
        size_t removals, insertions, moves;
    };
    // The sixth case in steps: removing 1 and 3 from 0 1 2 3 4 leaves 0 2 4, inserting 5 at its
    // target index 1 gives 0 5 2 4, and then 4, 5 and 2 come up in turn: 4 0 5 2, 4 5 0 2, 4 5 2
    // 0. That makes two removals, one insertion and three moves.
    const Case cases[] = {
        {{0, 1, 2, 3}, {0, 1, 2, 3}, 0, 0, 0},
        {{0, 1, 2, 3}, {3, 0, 1, 2}, 0, 0, 1},    // last moves to the top
        {{0, 1, 2, 3}, {1, 2, 3, 0}, 0, 0, 3},    // first moves down: the following rows come up one by one
        {{0, 1, 2}, {0, 1, 2, 7, 8}, 0, 2, 0},    // inserts past the end append
        {{0, 1, 2}, {9, 0, 2}, 1, 1, 0},
        {{0, 1, 2, 3, 4}, {4, 5, 2, 0}, 2, 1, 3},
        {{}, {1, 2}, 0, 2, 0},
        {{1, 2}, {}, 2, 0, 0},
    };
    for (const Case &c : cases) {
        const auto from = ptrs(c.from, s), to = ptrs(c.to, s);
        const Operations ops = diff(from, to);
        EXPECT_EQ(apply(from, to, ops), to);
        // The counts are checked besides the result, since removing everything and inserting it
        // again would also end in `to`.
        EXPECT_EQ(ops.removals.size(), c.removals);
        EXPECT_EQ(ops.insertions.size(), c.insertions);
        EXPECT_EQ(ops.moves.size(), c.moves);
    }
}

// Runs through all 36 pairs, including from == to, which has to leave the list as it was. `to` is
// an index into the list after the element was taken out: moving 1 to 4 turns 0 1 2 3 4 5 into 0 2
// 3 4 5 and then 0 2 3 4 1 5.
TEST(ZEBDownloadListDiff, MovingAnElementIsRemovingAndInsertingIt)
{
    for (int from = 0; from < 6; ++from) {
        for (int to = 0; to < 6; ++to) {
            std::vector<int> moved{0, 1, 2, 3, 4, 5}, expected = moved;
            moveElement(moved, from, to);
            // Read before the erase, which shifts the later elements down.
            const int e = expected[size_t(from)];
            expected.erase(expected.begin() + from);
            expected.insert(expected.begin() + to, e);
            EXPECT_EQ(moved, expected) << from << " -> " << to;
        }
    }
}

TEST(ZEBDownloadListDiff, RandomListsAreTurnedIntoEachOther)
{
    // The constant seed repeats the same lists on each run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(16);
    const std::vector<int> s(60);
    for (int round = 0; round < 400; ++round) {
        std::vector<const void *> from, to;
        for (int i = 0; i < 60; ++i) {
            // Keeps an element with a chance of two in three, separately for each list. On average
            // about 27 of the 60 are in both lists, 13 only in `from` and 13 only in `to`, so
            // removals, insertions and moves all occur. No list holds an element twice.
            if (random() % 3)
                from.push_back(&s[size_t(i)]);
            if (random() % 3)
                to.push_back(&s[size_t(i)]);
        }
        // Without shuffling, both lists would rise in the same order and the shared elements would
        // never need a move.
        std::shuffle(from.begin(), from.end(), random);
        std::shuffle(to.begin(), to.end(), random);
        const Operations ops = diff(from, to);
        ASSERT_EQ(apply(from, to, ops), to);
        // Removals have to be strictly ascending, which also rules out the same index twice.
        // Starting at 1 lets rounds with no or one removal pass.
        for (size_t i = 1; i < ops.removals.size(); ++i)
            EXPECT_LT(ops.removals[i - 1], ops.removals[i]);
    }
}

// The minutes work against the state order on purpose of the check: `paused` is the newest at 99
// yet comes last, and `running` is the oldest at 1 yet comes first. The two finished states share
// one rank, so there the date decides and minute 3 precedes minute 2.
TEST(ZEBDownloadListSort, ByStateThenNewestFirst)
{
    auto waiting = makeDownload(ZEBDownloadStateWaitingInQueue, 50);
    auto running = makeDownload(ZEBDownloadStateDownloading, 1);
    auto finishedOld = makeDownload(ZEBDownloadStateFinished, 2);
    auto finishedNew = makeDownload(ZEBDownloadStateFinishedAndOpenedInRuleApp, 3);
    auto paused = makeDownload(ZEBDownloadStatePausedForSystemSleep, 99);
    auto failed = makeDownload(ZEBDownloadStateFailedOpeningInExternalApp, 4);
    auto cancelled = makeDownload(ZEBDownloadStateCancelled, 5);
    auto synced = makeDownload(ZEBDownloadStateSynced, 6);
    auto unsynced = makeDownload(ZEBDownloadStateUnsynced, 7);
    const Rows rows = rowsFromDownloads(std::vector<std::shared_ptr<ZEBDownload>>{
        paused, unsynced, synced, cancelled, failed, finishedOld, finishedNew, waiting, running});

    const Rows byState = sortedDownloads(rows, SortByState);
    const std::vector<std::shared_ptr<ZEBDownload>> expected{running, waiting, finishedNew, finishedOld, failed,
                                                             cancelled, synced, unsynced, paused};
    // Has to stop the test on a mismatch, because the loop below indexes `byState` by the expected
    // size.
    ASSERT_EQ(byState.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(byState[i].download, expected[i]) << i;

    // These values all sort by date alone, newest first: 99, then 50, down to 1. The -1 shows that
    // a value outside the expected range still gives a defined order.
    for (qint64 order : {0, 2, -1}) {
        const Rows byDate = sortedDownloads(rows, order);
        EXPECT_EQ(byDate.front().download, paused);
        EXPECT_EQ(byDate[1].download, waiting);
        EXPECT_EQ(byDate.back().download, running);
    }
}

TEST(ZEBDownloadListSort, OtherMacsGroupsFollowMacsSorting)
{
    // The times rank the three Macs in opposite directions: newest creation first reads B, C, A
    // (30, 20, 10), newest modification first reads A, C, B (300, 200, 100).
    auto a = makeMac(QStringLiteral("A"), QStringLiteral("beta"), 10, 300);
    auto b = makeMac(QStringLiteral("B"), QStringLiteral("Alpha"), 30, 100);
    auto c = makeMac(QStringLiteral("C"), QStringLiteral("alpha"), 20, 200);
    auto phone = makeMac(QStringLiteral("P"), QStringLiteral("phone"), 40, 10, false);
    // Keyed by the record ID of the device. "GONE" and "EMPTY" match no entry of `devices`, and
    // "P" matches one that is an iOS device.
    ZEBDownloadsByMac byMac;
    for (const char *id : {"A", "B", "C", "P", "GONE"})
        byMac[QString::fromLatin1(id)] = {makeDownload(ZEBDownloadStateWaitingInQueue, 1, QString::fromLatin1(id))};
    byMac[QStringLiteral("EMPTY")] = {};
    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> devices{a, b, c, phone};

    // Joins the record IDs of the group rows into one string and skips the download rows. This
    // reads as an order because each ID is a single letter. Each filled group holds one download,
    // so the last argument, the sorting within groups, cannot affect it.
    auto groupOrder = [&](qint64 macsSorting) {
        QString order;
        for (const Row &row : flattenedRowsForDownloadsByMac(byMac, devices, macsSorting, 0)) {
            if (row.isGroup())
                order += row.device->recordID();
        }
        return order;
    };
    EXPECT_EQ(groupOrder(0), QStringLiteral("BCA"));
    EXPECT_EQ(groupOrder(1), QStringLiteral("BCA")); // case-sensitive: capitals first
    EXPECT_EQ(groupOrder(2), QStringLiteral("ABC")); // the dictionary's own order
    EXPECT_EQ(groupOrder(3), QStringLiteral("BCA"));
    EXPECT_EQ(groupOrder(7), QStringLiteral("ACB"));

    const Rows rows = flattenedRowsForDownloadsByMac(byMac, devices, 2, 0);
    // Three Macs with one group row and one download row each. The assertion also protects the row
    // accesses that follow.
    ASSERT_EQ(rows.size(), 6u); // no phone, no unknown key, no empty group
    EXPECT_TRUE(rows[0].isGroup());
    EXPECT_FALSE(rows[1].isGroup());
    EXPECT_TRUE(flattenedRowsForDownloadsByMac({}, devices, 0, 0).empty());
}

// The count covers download rows only: the third case has three rows, one of them a group, and
// gives 2. The "Unassigned" keys need every download to be unassigned; one assigned download among
// them is enough for the general key. A count of 1 selects the singular key.
TEST(ZEBDownloadListStatus, KeysAndCounts)
{
    auto assigned = makeDownload(ZEBDownloadStateWaitingInQueue, 1, QStringLiteral("M"));
    auto unassigned = makeDownload(ZEBDownloadStateUnsynced, 2);
    auto mac = makeMac(QStringLiteral("M"), QStringLiteral("Mac"), 1, 1);
    struct Case {
        Rows rows;
        QString key;
        qint64 count;
    };
    const Case cases[] = {
        {{}, QStringLiteral("StatusStringNoDownloads"), 0},
        {{Row{assigned, nullptr}}, QStringLiteral("StatusStringXXDownloadsSingular"), 1},
        {{Row{nullptr, mac}, Row{assigned, nullptr}, Row{unassigned, nullptr}}, QStringLiteral("StatusStringXXDownloads"), 2},
        {{Row{unassigned, nullptr}}, QStringLiteral("StatusStringXXUnassignedDownloadsSingular"), 1},
        {{Row{unassigned, nullptr}, Row{unassigned, nullptr}}, QStringLiteral("StatusStringXXUnassignedDownloads"), 2},
    };
    for (const Case &c : cases) {
        const StatusLine line = statusLineForRows(c.rows);
        EXPECT_EQ(line.key, c.key);
        EXPECT_EQ(line.count, c.count);
    }
}

// Text is measured through the passed function, so the expected sizes do not depend on installed
// fonts. The height is the sum of the given row heights plus 65, as in 57 + 65 = 122 and 25 + 65 =
// 90, and an empty list keeps the 65.
TEST(ZEBDownloadListZoom, RowWidthsAndTheWindowFrame)
{
    auto assigned = makeDownload(ZEBDownloadStateWaitingInQueue, 1, QStringLiteral("M"));
    assigned->setFilename(QStringLiteral("12345"));
    assigned->setStatusString(QStringLiteral("1234567890"));
    auto unassigned = makeDownload(ZEBDownloadStateUnsynced, 2);
    unassigned->setUrl(QUrl(QStringLiteral("https://e.x/")));
    auto mac = makeMac(QStringLiteral("M"), QStringLiteral("Mac"), 1, 1);
    // Ten points per character at 13 pt, five at 11 pt.
    const TextWidth width = [](const QString &text, double size) { return text.size() * (size == 13 ? 10.0 : 5.0); };
    EXPECT_EQ(viewSizeForWindowZoom({Row{assigned, nullptr}}, {57}, width), QSizeF(50 + 161, 122));
    // The link has 12 characters at five points each, 60 + 154 = 214.
    EXPECT_EQ(viewSizeForWindowZoom({Row{unassigned, nullptr}}, {57}, width), QSizeF(12 * 5 + 154, 122));
    EXPECT_EQ(viewSizeForWindowZoom({Row{nullptr, mac}}, {25}, width), QSizeF(15 + 62, 90));
    EXPECT_EQ(viewSizeForWindowZoom({}, {}, width), QSizeF(0, 65));

    // A list that wants 500 x 300 beside a 200-point sidebar under a 28-point title bar.
    const QRectF frame = zoomedWindowFrame(QRectF(40, 60, 900, 700), QSizeF(500 + 200, 300), 28);
    // The top left corner stays at 40, 60 and the old size is dropped: 500 + 200 wide, 300 + 28
    // high.
    EXPECT_EQ(frame, QRectF(40, 60, 700, 328));
}

TEST(ZEBDownloadRowButtons, RulesOverLocationAndStates)
{
    // Walks the state numbers 1 to 13, so a renumbered enum would break these expectations even if
    // the rules stayed the same.
    for (int s = 1; s <= 13; ++s) {
        const auto state = ZEBDownloadState(s);
        const bool retry = s == 5 || s == 7 || s == 11;
        // States 6 and 13 show the second button only with the flag set, and then not for a retry.
        // The three retry states show it either way.
        EXPECT_EQ(secondButtonVisible(state, true), retry || s == 6 || s == 13) << s;
        EXPECT_EQ(secondButtonVisible(state, false), retry) << s;
        EXPECT_EQ(secondButtonRetries(state), retry) << s;
        const QString assignedKey = firstButtonTooltipKey(state, true);
        const QString unassignedKey = firstButtonTooltipKey(state, false);
        if (s <= 4) {
            EXPECT_EQ(assignedKey, QStringLiteral("CancelDownloadTooltip"));
            EXPECT_EQ(unassignedKey, QStringLiteral("AssignDownloadTooltip"));
        } else if (s == 9 || s == 10) {
            // Tests for a null string, so returning an empty but non-null one would fail here.
            EXPECT_TRUE(assignedKey.isNull()) << s;
        } else {
            EXPECT_EQ(assignedKey, QStringLiteral("RemoveDownloadFromListTooltip")) << s;
        }
    }
}

// The flag before the engine list widens an action from the row's own download to all engine
// entries of the same kind. Which states are of one kind depends on the action: for removal,
// failed and cancelled are separate, for a retry they form one set.
TEST(ZEBDownloadRowButtons, OptionSetsComeFromTheEngineList)
{
    auto fin1 = makeLocal(ZEBDownloadStateFinished, QStringLiteral("F1"));
    auto fin2 = makeLocal(ZEBDownloadStateFinishedInOwningApp, QStringLiteral("F2"));
    auto failed = makeLocal(ZEBDownloadStateFailed, QStringLiteral("X1"));
    auto failed2 = makeLocal(ZEBDownloadStateFailedOpeningInExternalApp, QStringLiteral("X2"));
    auto cancelled = makeLocal(ZEBDownloadStateCancelled, QStringLiteral("C1"));
    auto running = makeLocal(ZEBDownloadStateDownloading, QStringLiteral("D1"));
    auto waiting = makeLocal(ZEBDownloadStateWaitingInQueue, QStringLiteral("W1"));
    const std::vector<std::shared_ptr<ZEBLocalDownload>> engine{fin1, fin2, failed, failed2, cancelled, running, waiting};

    ButtonAction a = firstButtonAction(fin1, true, engine);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro arguments
    // at the comma inside the braces.
    EXPECT_EQ(a.remove, (std::vector<std::shared_ptr<ZEBDownload>>{fin2, fin1})); // the row's own last
    a = firstButtonAction(fin1, false, engine);
    EXPECT_EQ(a.remove, (std::vector<std::shared_ptr<ZEBDownload>>{fin1}));
    a = firstButtonAction(failed, true, engine);
    EXPECT_EQ(a.remove, (std::vector<std::shared_ptr<ZEBDownload>>{failed2, failed}));
    a = firstButtonAction(cancelled, true, engine);
    EXPECT_EQ(a.remove, (std::vector<std::shared_ptr<ZEBDownload>>{cancelled}));

    // Another Mac's running download takes this Mac's running ones with it.
    auto remote = makeDownload(ZEBDownloadStateDownloading, 1, QStringLiteral("OTHER"));
    // The remote download is not in the engine list and still comes first in the result. A waiting
    // download counts as running here.
    a = firstButtonAction(remote, true, engine);
    EXPECT_EQ(a.cancel, (std::vector<std::shared_ptr<ZEBDownload>>{remote, running, waiting}));
    EXPECT_TRUE(a.remove.empty());

    a = secondButtonAction(failed, true, true, engine);
    EXPECT_EQ(a.retry, (std::vector<std::shared_ptr<ZEBDownload>>{failed, failed2, cancelled}));
    a = secondButtonAction(cancelled, true, false, engine);
    EXPECT_EQ(a.retry, (std::vector<std::shared_ptr<ZEBDownload>>{cancelled}));
    // For a finished download the same flag swaps the action instead of widening it: quick look
    // with it, reveal without it, never both.
    a = secondButtonAction(fin1, true, true, engine);
    EXPECT_TRUE(a.quickLook);
    EXPECT_FALSE(a.reveal);
    a = secondButtonAction(fin1, true, false, engine);
    EXPECT_TRUE(a.reveal);
    a = secondButtonAction(running, true, true, engine);
    EXPECT_TRUE(a.retry.empty() && !a.reveal && !a.quickLook);
}

TEST(ZEBBackgroundProgressGeometry, StatesAndTotals)
{
    const double W = 300, H = 57;
    // With the last argument false these states leave the row alone and ask for no layers, whereas
    // a finished download below does ask for them.
    for (int s : {1, 2, 3}) {
        const BarGeometry g = barGeometry(ZEBDownloadState(s), 1, 1, W, H, false);
        EXPECT_FALSE(g.changes || g.createsLayers) << s;
    }
    // These states change nothing even with the last argument true. 0 and 14 lie just outside the
    // 1 to 13 used for the row buttons.
    for (int s : {0, 9, 10, 14}) {
        const BarGeometry g = barGeometry(ZEBDownloadState(s), 1, 1, W, H, true);
        EXPECT_FALSE(g.changes) << s;
    }
    BarGeometry g = barGeometry(ZEBDownloadStateWaitingInQueue, 1, 1, W, H, true);
    EXPECT_EQ(g.active, QRectF(0, 0, 5, H));
    EXPECT_EQ(g.activeColor, BarColor::Clear);
    g = barGeometry(ZEBDownloadStateFinished, 1, 1, W, H, false);
    EXPECT_TRUE(g.createsLayers);
    EXPECT_EQ(g.active, QRectF(0, 0, 5, H));
    EXPECT_EQ(g.passive, QRectF(5, 0, W - 5, H));
    EXPECT_TRUE(g.passiveClear);
    EXPECT_EQ(g.activeColor, BarColor::Green);
    g = barGeometry(ZEBDownloadStateCancelled, 1, 1, W, H, true);
    EXPECT_EQ(g.activeColor, BarColor::Yellow);
    EXPECT_FALSE(g.passiveClear);

    // 30 of 120 is a quarter, so 75 of 300 points are active and the passive part takes the other
    // 225. The two parts meet without gap or overlap.
    g = barGeometry(ZEBDownloadStateDownloading, 30, 120, W, H, true);
    EXPECT_EQ(g.active, QRectF(0, 0, 75, H));
    EXPECT_EQ(g.passive, QRectF(75, 0, 225, H));
    EXPECT_TRUE(g.growthAnimates);
    // Without a positive total there is no fraction to draw, so the bar falls back to the 5-point
    // strip and does not animate.
    for (double total : {-1.0, 0.0}) {
        g = barGeometry(ZEBDownloadStateDownloading, 30, total, W, H, true);
        EXPECT_EQ(g.active, QRectF(0, 0, 5, H)) << total;
        EXPECT_FALSE(g.growthAnimates);
    }
    // Uncapped this would be 500 / 120 * 300 = 1250 points.
    g = barGeometry(ZEBDownloadStateDownloading, 500, 120, W, H, true);
    EXPECT_EQ(g.active.width(), W); // more bytes than expected stays within the row
    EXPECT_EQ(colorForState(ZEBDownloadStateFailedOpeningInExternalApp), BarColor::Red);
    // The lighter value gets the weaker tint.
    EXPECT_DOUBLE_EQ(barAlphaForLightness(0.9), 0.333);
    EXPECT_DOUBLE_EQ(barAlphaForLightness(0.1), 0.6);
}

TEST(ZEBDownloadContextMenu, TheFourMenus)
{
    using E = MenuEntry;
    // The facts are set by position and start with four bools, so reordering those members would
    // still compile and quietly change what each case means.
    MenuFacts running{true, true, false, false, ZEBDownloadStateDownloading, 0};
    EXPECT_EQ(contextMenuEntries(running), (std::vector<E>{E::SendTo, E::CopyLink, E::OpenInBrowser, E::Separator,
                                                          E::ShareLink, E::Separator, E::Cancel}));
    MenuFacts unassigned{false, false, false, false, ZEBDownloadStateUnsynced, 0};
    EXPECT_EQ(contextMenuEntries(unassigned), (std::vector<E>{E::SendTo, E::CopyLink, E::OpenInBrowser, E::ShareLink,
                                                             E::Separator, E::LogIn, E::Delete}));
    MenuFacts finishedHere{true, true, true, false, ZEBDownloadStateFinished, 1};
    EXPECT_EQ(contextMenuEntries(finishedHere),
              (std::vector<E>{E::SendTo, E::CopyLink, E::OpenInBrowser, E::Separator, E::OpenWith, E::ShareFile,
                              E::QuickLook, E::Reveal, E::Separator, E::LogIn, E::Delete}));
    // Two facts change at once, with separate effects: the option key replaces ShareFile by
    // ShareLink, and the count of 2 adds DeleteAllAlternate. The next case gets that last entry
    // without the option key.
    finishedHere.optionHeld = true;
    finishedHere.likeCount = 2;
    EXPECT_EQ(contextMenuEntries(finishedHere),
              (std::vector<E>{E::SendTo, E::CopyLink, E::OpenInBrowser, E::Separator, E::OpenWith, E::ShareLink,
                              E::QuickLook, E::Reveal, E::Separator, E::LogIn, E::Delete, E::DeleteAllAlternate}));
    // Finished on another Mac: none of the entries for a local file appear, and there is no share
    // entry either.
    MenuFacts finishedThere{true, false, false, false, ZEBDownloadStateFinished, 2};
    EXPECT_EQ(contextMenuEntries(finishedThere), (std::vector<E>{E::SendTo, E::CopyLink, E::OpenInBrowser,
                                                                E::Separator, E::LogIn, E::Delete, E::DeleteAllAlternate}));
    // A finished file that has gone: the link is shared instead.
    MenuFacts gone{true, true, false, false, ZEBDownloadStateFinished, 1};
    EXPECT_EQ(contextMenuEntries(gone), (std::vector<E>{E::SendTo, E::CopyLink, E::OpenInBrowser, E::Separator,
                                                       E::ShareLink, E::Separator, E::LogIn, E::Delete}));
}

TEST(ZEBDownloadsErrorButton, ClassesInTableOrder)
{
    // Builds an error with a code and, if given, one item error per partial code. The running
    // number gives each item its own name.
    auto error = [](int code, std::vector<int> partial = {}) {
        ZEBError e(QStringLiteral("CKErrorDomain"), code);
        int i = 0;
        for (int p : partial)
            e.addItemError(QStringLiteral("item%1").arg(i++), ZEBError(QStringLiteral("CKErrorDomain"), p));
        return e;
    };
    EXPECT_EQ(errorClassForError(ZEBError()), NoError);
    EXPECT_EQ(errorClassForError(error(2, {25})), OverQuotaError);
    // The same item code 25 as above, but the outer code 3 now decides the class.
    EXPECT_EQ(errorClassForError(error(3, {25})), NetworkError);
    // Code 11 alone gives OtherError further down, so it is the 9 that selects the class here: an
    // item without a class of its own does not hide a later one that has one.
    EXPECT_EQ(errorClassForError(error(2, {11, 9})), NoAccountError);
    EXPECT_EQ(errorClassForError(error(34)), ServiceError);
    EXPECT_EQ(errorClassForError(error(4)), NetworkError);
    EXPECT_EQ(errorClassForError(error(2, {11})), OtherError);
    EXPECT_EQ(errorHelpForClass(OverQuotaError).linkTitleKey, QStringLiteral("ErrorButtonOverQuotaLinkTitle"));
    // An empty title key means that this class offers no link.
    EXPECT_TRUE(errorHelpForClass(NetworkError).linkTitleKey.isEmpty());
    EXPECT_EQ(errorTooltipKey(OtherError), QStringLiteral("ErrorButtonUnknownErrorTitle"));
}

TEST(ZEBDownloadsDrops, SidebarAddButtonAndGroups)
{
    const QString local = QStringLiteral("THIS");
    DragFacts foreignLink{false, {}, {}, true, 1};
    DragFacts foreignTwo{false, {}, {}, true, 2};
    DragFacts unassigned{true, QStringLiteral("R"), {}, true, 1};
    DragFacts ownDownload{true, QStringLiteral("R"), local, true, 1};
    DragFacts otherMacs{true, QStringLiteral("R"), QStringLiteral("M"), true, 1};
    DragFacts noLink{false, {}, {}, false, 1};

    struct Case {
        int row;
        DragFacts drag;
        bool hasOthers;
        bool accepted;
    };
    // A download is refused where it already is: `ownDownload` on row 0, `unassigned` on row 2.
    // Row 1 takes an unassigned download only if there are other Macs. A link from outside is
    // refused by row 0, and row 2 wants exactly one link, so two links or none fail.
    const Case cases[] = {
        {0, foreignLink, true, false}, {0, unassigned, true, true},  {0, ownDownload, true, false},
        {0, otherMacs, true, true},    {1, foreignLink, true, true}, {1, unassigned, false, false},
        {1, unassigned, true, true},   {2, unassigned, true, false}, {2, foreignLink, true, true},
        {2, foreignTwo, true, false},  {2, noLink, true, false},     {1, otherMacs, false, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sidebarAcceptsDrag(c.row, c.drag, local, c.hasOthers, false), c.accepted) << c.row;
    EXPECT_FALSE(sidebarAcceptsDrag(2, foreignLink, local, true, true)); // a modal window is open
    // A position outside the rows, below or above, falls back to row 2.
    EXPECT_EQ(sidebarDropTarget(5), 2);
    EXPECT_EQ(sidebarDropTarget(-1), 2);
    EXPECT_EQ(sidebarDropTarget(1), 1);

    EXPECT_FALSE(addButtonAcceptsDrag(unassigned, false));
    EXPECT_TRUE(addButtonAcceptsDrag(otherMacs, false));
    EXPECT_TRUE(contentAcceptsDrag(foreignLink, false, false));
    EXPECT_FALSE(contentAcceptsDrag(otherMacs, false, false)); // in-app drags only over the button or sidebar
    EXPECT_FALSE(contentAcceptsDrag(foreignTwo, false, true));

    // A row springs open only if it is not the current one and would accept the drag: the second
    // check fails on the first condition, the last two on the second.
    EXPECT_TRUE(sidebarSpringLoads(1, 0, foreignLink, true));
    EXPECT_FALSE(sidebarSpringLoads(1, 1, foreignLink, true));
    EXPECT_FALSE(sidebarSpringLoads(0, 2, foreignLink, true));
    EXPECT_FALSE(sidebarSpringLoads(1, 0, unassigned, false));

    auto a = makeMac(QStringLiteral("A"), QStringLiteral("a"), 1, 1);
    auto b = makeMac(QStringLiteral("B"), QStringLiteral("b"), 1, 1);
    auto d = makeDownload(ZEBDownloadStateWaitingInQueue, 1, QStringLiteral("A"));
    // The same download sits under both groups although its Mac is A. Row 3 still leads to group
    // row 2, so the group is found by position and not by the download's Mac.
    const Rows rows{Row{nullptr, a}, Row{d, nullptr}, Row{nullptr, b}, Row{d, nullptr}};
    EXPECT_EQ(groupRowForDrop(rows, 1), 0);
    EXPECT_EQ(groupRowForDrop(rows, 3), 2);
    // Row 4 is one past the end and gives -1, which callers have to handle before using it as an
    // index.
    EXPECT_EQ(groupRowForDrop(rows, 4), -1);
    DragFacts fromA{true, QStringLiteral("R"), QStringLiteral("A"), true, 1};
    EXPECT_FALSE(groupAcceptsDrag(rows, 0, fromA));
    EXPECT_TRUE(groupAcceptsDrag(rows, 2, fromA));
    EXPECT_FALSE(groupAcceptsDrag(rows, 2, foreignTwo));
    // Row 1 is a download row, so it is refused; a drop position has to go through groupRowForDrop
    // first.
    EXPECT_FALSE(groupAcceptsDrag(rows, 1, fromA));
    // A drag that enters the list is taken in when some computer may take it.
    EXPECT_TRUE(someGroupAcceptsDrag(rows, fromA));
    // The only group is the Mac the download already belongs to, so nobody is left to take it.
    EXPECT_FALSE(someGroupAcceptsDrag(Rows{Row{nullptr, a}, Row{d, nullptr}}, fromA));
    EXPECT_FALSE(someGroupAcceptsDrag(rows, foreignTwo));
    EXPECT_FALSE(someGroupAcceptsDrag(Rows{}, foreignLink));
}

// Code 1001 is the one that names two rows, those of 1000 and 1002 together. A code without a
// meaning here, such as 1234, gives an empty list just like 0.
TEST(ZEBDownloadsSheetResult, EndCodesShakeRows)
{
    EXPECT_TRUE(rowsToShakeForSheetResult(0).empty());
    EXPECT_EQ(rowsToShakeForSheetResult(1000), std::vector<int>{0});
    EXPECT_EQ(rowsToShakeForSheetResult(1001), (std::vector<int>{0, 1}));
    EXPECT_EQ(rowsToShakeForSheetResult(1002), std::vector<int>{1});
    EXPECT_EQ(rowsToShakeForSheetResult(1003), std::vector<int>{2});
    EXPECT_TRUE(rowsToShakeForSheetResult(1234).empty());
}
