/*
 * Works out what the download lists show and how they answer: the rows and their order, the steps
 * from one set of rows to the next, and what buttons, progress bar, menus and drags do for a given
 * download. The functions keep no state between calls; they take their facts as arguments and hand
 * back values for the caller to act on. For the list grouped by Mac, requests are sorted and
 * flattened under header rows, and diff then compares old and new rows by object identity. Its
 * operations hold only in one order: removals, insertions, then moves. Drop rules first settle the
 * target row, then ask whether it takes the drag.
 */
#include "windows/lists/ZEBDownloadListLogic.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBDownload.h"
#include "model/ZEBDownloadStateRules.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/program/ZEBProgram.h"

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace ZEBDownloadListLogic {

// The address of the shared object stands for the row, so a row counts as the same only while the
// same device or download object is handed in. A fresh object for the same record shows up in diff
// as a removal plus an insertion.
const void *Row::identity() const
{
    return device ? static_cast<const void *>(device.get()) : static_cast<const void *>(download.get());
}

namespace {

// Keeps one entry per row in row order, so the indices diff computes on this list are row numbers.
std::vector<const void *> identities(const Rows &rows)
{
    std::vector<const void *> list;
    list.reserve(rows.size());
    for (const Row &row : rows)
        list.push_back(row.identity());
    return list;
}

using ZEBDownloadStateRules::isFailed;
using ZEBDownloadStateRules::isFinished;
using ZEBDownloadStateRules::isFinishedWithFile;
using ZEBDownloadStateRules::isRunning;
using ZEBDownloadStateRules::isWaiting;

// Still to end: not begun yet, or its transfer under way.
bool isUnderway(ZEBDownloadState s)
{
    return isWaiting(s) || isRunning(s);
}

} // namespace

// ---- Rows ------------------------------------------------------------------

Operations diff(const std::vector<const void *> &oldList, const std::vector<const void *> &newList)
{
    // Example: from [A, B, C] to [C, A, D], B gives removal 1 and leaves [A, C]; D gives insertion
    // 2 and makes [A, C, D]; C is then found at 1 and wanted at 0, so the move is (1, 0).
    Operations ops;
    // One table says where each element is: 1 in the old list, 2 in the new, 3 in both.
    enum : quint8 { InOld = 1, InNew = 2 };
    // The hash spares a search through the other list for each element, which would make long
    // lists cost the product of their lengths.
    QHash<const void *, quint8> where;
    where.reserve(qsizetype(oldList.size() + newList.size()));
    for (const void *e : oldList)
        where[e] |= InOld;
    for (const void *e : newList)
        where[e] |= InNew;

    // Follows the list as the operations change it, because insertion and move indices refer to
    // that intermediate state and not to the old list.
    std::vector<const void *> working;
    working.reserve(std::max(oldList.size(), newList.size()));
    // Removal indices count in the old list and come out ascending. Whoever carries them out one
    // at a time must go from the last to the first.
    for (int i = 0; i < int(oldList.size()); ++i) {
        const void *e = oldList[size_t(i)];
        if (where.value(e) & InNew)
            working.push_back(e);
        else
            ops.removals.push_back(i);
    }
    // Insertion indices are positions in the new list, ascending, so a later insertion never
    // shifts an earlier one. Elements that were also in the old list are passed over here and put
    // in place by the moves.
    for (int i = 0; i < int(newList.size()); ++i) {
        const void *e = newList[size_t(i)];
        if (where.value(e) & InOld)
            continue;
        ops.insertions.push_back(i);
        if (size_t(i) >= working.size())
            working.push_back(e);
        else
            working.insert(working.begin() + i, e);
    }
    // Every element before i already sits where the new list wants it, so
    // the one wanted at i can only be found further down.
    for (size_t i = 0; i < newList.size() && i < working.size(); ++i) {
        if (working[i] == newList[i])
            continue;
        // Since the search starts below i, a move always goes upwards: its source index is greater
        // than its target.
        size_t j = i + 1;
        while (j < working.size() && working[j] != newList[i])
            ++j;
        if (j == working.size())
            continue; // a duplicate in the new list; nothing to move
        ops.moves.emplace_back(int(j), int(i));
        // A row that sinks far comes out as one short move per row it
        // passes: each must cost its distance, not the list's length.
        moveElement(working, int(j), int(i));
    }
    return ops;
}

// Only identity is compared. A download that changed its state or name but is still the same
// object in the same place yields no operation.
Operations diff(const Rows &oldRows, const Rows &newRows)
{
    return diff(identities(oldRows), identities(newRows));
}

// Replays the operations on the old list and so fixes the order in which they are valid. The new
// list is needed because an insertion carries only an index, not the element.
std::vector<const void *> apply(const std::vector<const void *> &oldList, const std::vector<const void *> &newList,
                                const Operations &operations)
{
    std::vector<const void *> working = oldList;
    // Going backwards keeps the remaining indices valid: with removals 1 and 3, erasing 1 first
    // would shift the element at 3 to 2.
    for (auto it = operations.removals.rbegin(); it != operations.removals.rend(); ++it)
        working.erase(working.begin() + *it);
    for (int index : operations.insertions) {
        if (size_t(index) >= working.size())
            working.push_back(newList[size_t(index)]);
        else
            working.insert(working.begin() + index, newList[size_t(index)]);
    }
    // Each move is expressed in the list as the moves before it left it, so they can be neither
    // reordered nor merged.
    for (const auto &[from, to] : operations.moves)
        moveElement(working, from, to);
    return working;
}

// True for a download that exists but is not a ZEBLocalDownload. The check is on the object's
// runtime type, so neither its state nor its assigned Mac matters, and null gives false.
bool isPlainRequest(const ZEBDownload *download)
{
    return download && !dynamic_cast<const ZEBLocalDownload *>(download);
}

// ---- Orders ----------------------------------------------------------------

int stateRank(ZEBDownloadState state)
{
    // Lower ranks come first when sorting by state. The numbers matter only relative to each
    // other; states without a place of their own share the last rank, 7.
    if (isRunning(state))
        return 0;
    if (state == ZEBDownloadStateWaitingInQueue)
        return 1;
    if (isFinished(state))
        return 2;
    if (isFailed(state))
        return 3;
    if (state == ZEBDownloadStateCancelled)
        return 4;
    if (state == ZEBDownloadStateSynced)
        return 5;
    if (state == ZEBDownloadStateUnsynced)
        return 6;
    return 7;
}

// Newest assignment first, and with SortByState grouped by rank before that. Any other order value
// gives every row rank 0, which leaves the date alone to decide.
Rows sortedDownloads(Rows rows, qint64 order)
{
    struct Keyed {
        int rank;
        qint64 date;
        size_t index;
    };
    // Date and state are read once per row up front, so the comparisons work on fixed values and
    // the sort moves small keys instead of rows.
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const ZEBDownload *d = rows[i].download.get();
        const QDateTime assigned = d ? d->dateAssigned() : QDateTime();
        // A missing date becomes the smallest possible value, which puts the row last within its
        // rank, as dates run downwards.
        keyed.push_back({order == SortByState && d ? stateRank(d->downloadState()) : 0,
                         assigned.isValid() ? assigned.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), i});
    }
    // Stability matters for rows with equal rank and date: they keep the order they came in, so
    // repeated sorting does not make them swap places.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.date > b.date;
    });
    Rows sorted;
    sorted.reserve(rows.size());
    // Each index occurs exactly once in the keys, so every row can be moved out without being read
    // again.
    for (const Keyed &k : keyed)
        sorted.push_back(std::move(rows[k.index]));
    return sorted;
}

// Works like sortedDownloads without ranks: newest creation date first, rows without a valid date
// last, ties in their incoming order.
Rows sortedByCreationDate(Rows rows)
{
    std::vector<std::pair<qint64, size_t>> keyed;
    keyed.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const QDateTime created = rows[i].download ? rows[i].download->creationDate() : QDateTime();
        keyed.emplace_back(created.isValid() ? created.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    Rows sorted;
    sorted.reserve(rows.size());
    for (const auto &k : keyed)
        sorted.push_back(std::move(rows[k.second]));
    return sorted;
}

Rows flattenedRowsForDownloadsByMac(const ZEBDownloadsByMac &downloads,
                                    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &devices,
                                    qint64 macsSorting, qint64 downloadSorting)
{
    // The request list is held by pointer into the caller's map, which must stay unchanged until
    // the rows are built.
    struct Group {
        std::shared_ptr<ZEBRegisteredDevice> device;
        const std::vector<std::shared_ptr<ZEBDownload>> *requests;
        qint64 created, modified;
        QString name;
    };
    std::vector<Group> groups;
    for (const auto &[macID, requests] : downloads) {
        std::shared_ptr<ZEBRegisteredDevice> device;
        for (const auto &candidate : devices) {
            if (candidate && candidate->recordID() == macID) {
                device = candidate;
                break;
            }
        }
        if (!device) {
            // Without a device the key has no place in the order; its
            // requests would not be shown anyway.
            if (!requests.empty())
                qCDebug(lcTrace) << "unknown mac record id, not adding to list";
            continue;
        }
        const QDateTime created = device->creationDate();
        const QDateTime modified = device->modificationDate();
        // Devices without a valid date count as 0, the start of the epoch, so they sort as the
        // oldest.
        groups.push_back({device, &requests, created.isValid() ? created.toMSecsSinceEpoch() : 0,
                          modified.isValid() ? modified.toMSecsSinceEpoch() : 0, device->name()});
    }
    std::stable_sort(groups.begin(), groups.end(), [macsSorting](const Group &a, const Group &b) {
        // 0 puts the newest created Mac first, 1 goes by name, 3 puts the one modified longest ago
        // first, and other values put the oldest created first.
        switch (macsSorting) {
        case 0:
            return a.created > b.created;
        case 1:
            // This compares character codes, not the user's language rules, so "Zoe" comes before
            // "adam".
            return a.name < b.name;
        case 2:
            // Calling no group smaller than another makes them all equal, and the stable sort then
            // leaves them in the order of the map.
            return false;
        case 3:
            return a.modified < b.modified;
        default:
            return a.created < b.created;
        }
    });
    Rows rows;
    for (const Group &group : groups) {
        // A Mac without requests gets no header either, so a header row is always followed by at
        // least one row of its group.
        if (group.requests->empty())
            continue;
        if (!group.device->isMacDevice()) {
            qCDebug(lcTrace) << "unknown mac record id, not adding to list";
            continue;
        }
        rows.push_back(Row{nullptr, group.device});
        const Rows sorted = sortedDownloads(rowsFromDownloads(*group.requests), downloadSorting);
        rows.insert(rows.end(), sorted.begin(), sorted.end());
    }
    return rows;
}

// ---- Status line and zoom --------------------------------------------------

StatusLine statusLineForRows(const Rows &rows)
{
    // The result is a text key plus the number to go with it; no text is formatted here.
    if (rows.empty())
        return {QStringLiteral("StatusStringNoDownloads"), 0};
    qint64 n = 0;
    bool anyAssigned = false;
    for (const Row &row : rows) {
        // Headers do not count. A header followed by two requests reports 2, not 3.
        if (row.isGroup() || !row.download)
            continue;
        ++n;
        anyAssigned = anyAssigned || !row.download->macRecordID().isEmpty();
    }
    // One assigned download is enough for the general wording; the unassigned wording needs every
    // counted row to be without a Mac.
    if (anyAssigned)
        return {n < 2 ? QStringLiteral("StatusStringXXDownloadsSingular") : QStringLiteral("StatusStringXXDownloads"), n};
    return {n < 2 ? QStringLiteral("StatusStringXXUnassignedDownloadsSingular")
                  : QStringLiteral("StatusStringXXUnassignedDownloads"),
            n};
}

QSizeF viewSizeForWindowZoom(const Rows &rows, const std::vector<double> &rowHeights, const TextWidth &width)
{
    // The width is that of the widest row, so that no row needs more room than the zoomed list
    // has. An assigned download with a title 200 wide and a subtitle 180 wide needs max(200 + 116,
    // 180 + 161) = 341.
    double w = 0;
    for (const Row &row : rows) {
        double rowWidth = 0;
        if (row.isGroup()) {
            rowWidth = width(row.device->name(), 11) + 62;
        } else if (row.download) {
            const ZEBDownload &d = *row.download;
            const bool assigned = !d.macRecordID().isEmpty();
            const double title = width(d.shownFilename(), 13) + 116;
            // The subtitle is measured from the text that matches the assignment: the status for
            // an assigned download, the link for an unassigned one. The fixed extra width differs
            // as well.
            const double subtitle = width(assigned ? ZEBShownText::name(d.statusString())
                                                   : ZEBShownText::readOnlyLink(d.url()),
                                          11)
                                    + (assigned ? 161 : 154);
            rowWidth = std::max(title, subtitle);
        }
        w = std::max(w, rowWidth);
    }
    // Starts from a fixed share and adds every row: heights 20, 50 and 50 give 185. The heights
    // come from the caller and are not matched against the rows.
    double h = 65;
    for (double rowHeight : rowHeights)
        h += rowHeight;
    return {w, h};
}

// Keeps the window's x and y and replaces only its size. The content size excludes the title bar,
// so its height is added: content 400 by 300 with a title bar of 28 gives 400 by 328.
QRectF zoomedWindowFrame(const QRectF &windowFrame, const QSizeF &contentZoomSize, double titlebarHeight)
{
    return {windowFrame.x(), windowFrame.y(), contentZoomSize.width(), contentZoomSize.height() + titlebarHeight};
}

// ---- Row buttons -----------------------------------------------------------

bool secondButtonVisible(ZEBDownloadState state, bool isLocal)
{
    // These are the two cases in which secondButtonAction has something to offer: retrying a
    // stopped download, or showing the file of a finished one. The file case is limited to local
    // downloads.
    return state == ZEBDownloadStateCancelled || isFailed(state)
           || (isLocal && isFinishedWithFile(state));
}

QString firstButtonTooltipKey(ZEBDownloadState state, bool isAssigned)
{
    // For states in neither group the key stays empty.
    if (state == ZEBDownloadStateCancelled || isFailed(state) || isFinished(state))
        return QStringLiteral("RemoveDownloadFromListTooltip");
    if (isUnderway(state))
        return isAssigned ? QStringLiteral("CancelDownloadTooltip") : QStringLiteral("AssignDownloadTooltip");
    return {};
}

bool secondButtonRetries(ZEBDownloadState state)
{
    return state == ZEBDownloadStateCancelled || isFailed(state);
}

ButtonAction firstButtonAction(const std::shared_ptr<ZEBDownload> &d, bool option,
                               const std::vector<std::shared_ptr<ZEBLocalDownload>> &engineList)
{
    ButtonAction action;
    if (!d)
        return action;
    const ZEBDownloadState s = d->downloadState();
    if (isUnderway(s)) {
        // The clicked download goes in first, whether or not Option is held. The engine list may
        // hold it too, so the loop skips its equal to avoid listing it twice.
        action.cancel.push_back(d);
        if (option) {
            for (const auto &other : engineList) {
                if (other && !other->isEqualToDownload(d.get()) && isUnderway(other->downloadState()))
                    action.cancel.push_back(other);
            }
        }
    } else if (s == ZEBDownloadStateCancelled || isFailed(s) || isFinished(s)) {
        if (option) {
            for (const auto &other : engineList) {
                if (!other || other->isEqualToDownload(d.get()))
                    continue;
                const ZEBDownloadState o = other->downloadState();
                // Option widens the removal only to downloads that ended the same way: for a
                // failed one, the other failed ones go too, while finished and cancelled ones
                // stay.
                if ((isFinished(s) && isFinished(o)) || (s == ZEBDownloadStateCancelled && o == s)
                    || (isFailed(s) && isFailed(o)))
                    action.remove.push_back(other);
            }
        }
        action.remove.push_back(d);
    }
    return action;
}

ButtonAction secondButtonAction(const std::shared_ptr<ZEBDownload> &d, bool isLocal, bool option,
                                const std::vector<std::shared_ptr<ZEBLocalDownload>> &engineList)
{
    // The outcome depends on the state alone; whether the button is offered for a local download
    // is settled in secondButtonVisible.
    Q_UNUSED(isLocal)
    ButtonAction action;
    if (!d)
        return action;
    const ZEBDownloadState s = d->downloadState();
    if (s == ZEBDownloadStateCancelled || isFailed(s)) {
        action.retry.push_back(d);
        // Unlike the removal in firstButtonAction, failed and cancelled downloads are treated as
        // one group here, so Option on a failed one also retries the cancelled ones.
        if (option) {
            for (const auto &other : engineList) {
                if (other && !other->isEqualToDownload(d.get())
                    && (other->downloadStateIsFailed() || other->downloadState() == ZEBDownloadStateCancelled))
                    action.retry.push_back(other);
            }
        }
    } else if (isFinishedWithFile(s)) {
        // Exactly one of the two is set: Option picks Quick Look, a plain click reveals the file.
        action.quickLook = option;
        action.reveal = !option;
    }
    return action;
}

// ---- Progress bar ----------------------------------------------------------

BarColor colorForState(ZEBDownloadState state)
{
    if (isWaiting(state))
        return BarColor::Clear;
    if (isRunning(state))
        return BarColor::Teal;
    if (isFailed(state))
        return BarColor::Red;
    if (isFinished(state))
        return BarColor::Green;
    if (state == ZEBDownloadStateCancelled)
        return BarColor::Yellow;
    return BarColor::None;
}

double barAlphaForLightness(double windowLightness)
{
    // Lightness from 0.5 upwards counts as a light window and gets the fainter bar.
    return windowLightness >= 0.5 ? 0.333 : 0.6;
}

BarGeometry barGeometry(ZEBDownloadState s, double p, double t, double W, double H, bool hasLayers)
{
    BarGeometry g;
    if (!hasLayers) {
        // A waiting download without layers gets none yet; the untouched result tells the caller
        // to leave the bar alone.
        if (isWaiting(s))
            return g;
        // This start geometry, nothing active and the whole width passive, survives only for
        // states that none of the branches below handles.
        g.createsLayers = true;
        g.active = QRectF(0, 0, 0, H);
        g.passive = QRectF(0, 0, W, H);
    }
    // Capped at the width so that the passive part, W - stripe, cannot turn negative in a very
    // narrow row.
    const double stripe = std::min(5.0, W);
    if (isWaiting(s) || isFailed(s) || s == ZEBDownloadStateCancelled) {
        g.changes = true;
        g.active = QRectF(0, 0, stripe, H);
        g.passive = QRectF(stripe, 0, W - stripe, H);
        g.activeColor = colorForState(s);
    } else if (isFinished(s)) {
        g.changes = true;
        g.active = QRectF(0, 0, stripe, H);
        g.passive = QRectF(stripe, 0, W - stripe, H);
        g.activeColor = colorForState(s);
        g.passiveClear = true;
    } else if (isRunning(s)) {
        g.changes = true;
        double w = stripe;
        // Without a usable total the share cannot be computed, so the bar stays a stripe and does
        // not animate. The finite checks also keep NaN out of the rectangles.
        if (t > 0 && std::isfinite(t) && std::isfinite(p)) {
            // With p = 30, t = 120 and W = 200 the active part is 50 wide and the passive part
            // takes the other 150. The clamp holds the bar at full width when p exceeds t.
            w = std::clamp(p / t, 0.0, 1.0) * W;
            g.growthAnimates = true;
        }
        g.active = QRectF(0, 0, w, H);
        g.passive = QRectF(w, 0, W - w, H);
        g.activeColor = BarColor::Teal;
        g.passiveClear = true;
    }
    return g;
}

// ---- Context menu ----------------------------------------------------------

std::vector<MenuEntry> contextMenuEntries(const MenuFacts &f)
{
    // The order of the entries is the order in the menu. An unassigned waiting request ends up
    // with SendTo, CopyLink, OpenInBrowser, ShareLink, Separator, LogIn, Delete.
    std::vector<MenuEntry> entries{MenuEntry::SendTo, MenuEntry::CopyLink, MenuEntry::OpenInBrowser,
                                   MenuEntry::Separator};
    if (f.local && f.state == ZEBDownloadStateFinished && f.hasLocalFile) {
        entries.push_back(MenuEntry::OpenWith);
        entries.push_back(f.optionHeld ? MenuEntry::ShareLink : MenuEntry::ShareFile);
        entries.push_back(MenuEntry::QuickLook);
        entries.push_back(MenuEntry::Reveal);
        entries.push_back(MenuEntry::Separator);
    } else if (f.local || f.state != ZEBDownloadStateFinished) {
        // Takes back the separator placed last above, so that ShareLink joins the first group.
        // This relies on nothing having been added since.
        if (!f.assigned)
            entries.pop_back();
        entries.push_back(MenuEntry::ShareLink);
        entries.push_back(MenuEntry::Separator);
    }
    // A download that can still be cancelled offers Cancel in place of LogIn and Delete, hence the
    // early return.
    if ((f.state == ZEBDownloadStateNone || isUnderway(f.state)) && f.assigned) {
        entries.push_back(MenuEntry::Cancel);
        return entries;
    }
    entries.push_back(MenuEntry::LogIn);
    entries.push_back(MenuEntry::Delete);
    // Offered only when there are at least two alike; otherwise it would do the same as Delete.
    // Failed downloads do not get it.
    if ((f.state == ZEBDownloadStateCancelled || isFinished(f.state)) && f.likeCount >= 2)
        entries.push_back(MenuEntry::DeleteAllAlternate);
    return entries;
}

// ---- Cloud error button ----------------------------------------------------

int errorClassForError(const ZEBError &error)
{
    if (error.isNull())
        return NoError;
    // An error can carry further errors for single items, so their codes are weighed together with
    // its own.
    std::vector<int> codes{error.code()};
    for (const auto &item : error.itemErrors())
        codes.push_back(item.second.code());
    const std::vector<std::pair<int, std::vector<int>>> table{
        {NetworkError, {3, 4}}, {NoAccountError, {9, 32}}, {ServiceError, {6, 7, 1, 15, 23, 34}}, {OverQuotaError, {25}}};
    // The table's order sets the priority, not the order of the codes: with codes 25 and 3 the
    // result is NetworkError, because its entry comes before OverQuotaError.
    for (const auto &[tag, classCodes] : table) {
        for (int code : codes) {
            if (std::find(classCodes.begin(), classCodes.end(), code) != classCodes.end())
                return tag;
        }
    }
    return OtherError;
}

QString errorTooltipKey(int errorClass)
{
    return errorHelpForClass(errorClass).titleKey;
}

// The third text, the link title, stays empty where there is no link to offer: for network errors
// and unknown ones. NoError leaves everything empty, so errorTooltipKey returns an empty key for
// it.
ErrorHelp errorHelpForClass(int errorClass)
{
    switch (errorClass) {
    case NoError:
        return {};
    case NetworkError:
        return {QStringLiteral("ErrorButtonNetworkErrorTitle"), QStringLiteral("ErrorButtonNetworkErrorHelpText"), {}};
    case NoAccountError:
        return {QStringLiteral("ErrorButtonNoAccountErrorTitle"), QStringLiteral("ErrorButtonNoAccountErrorHelpText"),
                QStringLiteral("ErrorButtonAccountUnavailableLinkTitle")};
    case ServiceError:
        return {QStringLiteral("ErrorButtonServiceErrorTitle"), QStringLiteral("ErrorButtonServiceErrorHelpText"),
                QStringLiteral("ErrorButtonServiceUnavailableLinkTitle")};
    case OverQuotaError:
        return {QStringLiteral("ErrorButtonOverQuotaErrorTitle"), QStringLiteral("ErrorButtonOverQuotaErrorHelpText"),
                QStringLiteral("ErrorButtonOverQuotaLinkTitle")};
    default:
        return {QStringLiteral("ErrorButtonUnknownErrorTitle"), QStringLiteral("ErrorButtonUnknownErrorHelpText"), {}};
    }
}

// ---- Drops -----------------------------------------------------------------

bool contentAcceptsDrag(const DragFacts &drag, bool modalWindowShown, bool overAddButtonOrSidebar)
{
    if (modalWindowShown)
        return false;
    // A drag from another program must carry exactly one item; drags from this app are not held to
    // that count.
    if (!drag.fromThisApp && drag.itemCount != 1)
        return false;
    if (drag.fromThisApp && !overAddButtonOrSidebar)
        return false;
    return drag.hasLink;
}

int sidebarDropTarget(int rowUnderPointer)
{
    // Rows 0 and 1 stand for themselves; anything else, including -1 for no row, becomes target 2.
    return rowUnderPointer == 0 || rowUnderPointer == 1 ? rowUnderPointer : 2;
}

bool sidebarAcceptsDrag(int targetRow, const DragFacts &drag, const QString &localDeviceID, bool hasOtherDevices,
                        bool modalWindowShown)
{
    // Row 0 takes only downloads dragged inside the app, and not one already assigned to this Mac,
    // as that drop would change nothing.
    if (targetRow == 0) {
        if (!drag.fromThisApp)
            return false;
        if (!drag.assignedMacID.isEmpty() && drag.assignedMacID == localDeviceID)
            return false;
    } else if (targetRow == 1) {
        // An unassigned download can go to row 1 only if there is another device to assign it to.
        if (drag.isUnassignedDownload() && !hasOtherDevices)
            return false;
    } else if (drag.isUnassignedDownload()) {
        return false;
    }
    // The pointer is over the sidebar by definition here, hence the fixed true.
    return contentAcceptsDrag(drag, modalWindowShown, true);
}

// Same rule as target 2 of the sidebar: an unassigned download is refused, since it already is
// what the drop would make it.
bool addButtonAcceptsDrag(const DragFacts &drag, bool modalWindowShown)
{
    if (drag.isUnassignedDownload())
        return false;
    return contentAcceptsDrag(drag, modalWindowShown, true);
}

bool sidebarSpringLoads(int rowUnderPointer, int selectedRow, const DragFacts &drag, bool hasOtherDevices)
{
    // Only row 1 opens under a drag, and only while it is not the selected one already.
    if (selectedRow == 1 || rowUnderPointer != 1)
        return false;
    if (!hasOtherDevices && drag.isUnassignedDownload())
        return false;
    return drag.hasLink || drag.fromThisApp;
}

int groupRowForDrop(const Rows &rows, int rowUnderPointer)
{
    if (rowUnderPointer < 0 || rowUnderPointer >= int(rows.size()))
        return -1;
    // Walks up to the nearest header, so a drop on any request counts for its Mac. With headers at
    // 0 and 3, row 2 gives 0 and row 4 gives 3.
    for (int row = rowUnderPointer; row >= 0; --row) {
        if (rows[size_t(row)].isGroup())
            return row;
    }
    return -1;
}

bool groupAcceptsDrag(const Rows &rows, int groupRow, const DragFacts &drag)
{
    // Accepts the -1 that groupRowForDrop returns for no group, so the result can be passed on
    // unchecked.
    if (groupRow < 0 || groupRow >= int(rows.size()) || !rows[size_t(groupRow)].isGroup())
        return false;
    if (!drag.assignedMacID.isEmpty() && drag.assignedMacID == rows[size_t(groupRow)].device->recordID())
        return false;
    // Several items are taken only when the drag names a download record, which identifies the one
    // that is meant.
    if (drag.itemCount > 1 && drag.recordID.isEmpty())
        return false;
    return drag.hasLink;
}

// Tells whether a drag has any possible target in the list, wherever the pointer is; it stops at
// the first group that takes it.
bool someGroupAcceptsDrag(const Rows &rows, const DragFacts &drag)
{
    for (size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].isGroup() && groupAcceptsDrag(rows, int(row), drag))
            return true;
    }
    return false;
}

// ---- Add sheet end codes ---------------------------------------------------

std::vector<int> rowsToShakeForSheetResult(int result)
{
    // One result can shake two rows, as 1001 does; an unlisted result shakes none.
    switch (result) {
    case 1000:
        return {0};
    case 1001:
        return {0, 1};
    case 1002:
        return {1};
    case 1003:
        return {2};
    default:
        return {};
    }
}

} // namespace ZEBDownloadListLogic
