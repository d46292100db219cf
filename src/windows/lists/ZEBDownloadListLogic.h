#pragma once

#include "model/ZEBCloudObserver.h"
#include "model/ZEBDownloadState.h"
#include "platform/error/ZEBError.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ZEBDownload;
class ZEBLocalDownload;
class ZEBRegisteredDevice;

// The decisions of the download lists and the downloads window, apart from
// their widgets so that they can be checked without a display.
namespace ZEBDownloadListLogic {

// ---- Rows ------------------------------------------------------------------

// One row of a list: a download, or (other Macs only) the group row of a Mac.
struct Row {
    std::shared_ptr<ZEBDownload> download;
    std::shared_ptr<ZEBRegisteredDevice> device;
    bool isGroup() const { return device != nullptr; }
    // Rows are matched by the identity of their object, never by value.
    const void *identity() const;
    bool operator==(const Row &other) const { return identity() == other.identity(); }
};
using Rows = std::vector<Row>;

template <typename T>
Rows rowsFromDownloads(const std::vector<std::shared_ptr<T>> &downloads)
{
    Rows rows;
    rows.reserve(downloads.size());
    for (const auto &d : downloads)
        rows.push_back(Row{d, nullptr});
    return rows;
}

// The table operations that turn an old list into a new one, in the order a
// table applies them: removals (old indexes, ascending), insertions (new
// indexes, in new order; an index past the end of the working copy appends),
// then moves (from, to) against the working copy as it changes.
struct Operations {
    std::vector<int> removals;
    std::vector<int> insertions;
    std::vector<std::pair<int, int>> moves;
    bool isEmpty() const { return removals.empty() && insertions.empty() && moves.empty(); }
};
Operations diff(const std::vector<const void *> &oldList, const std::vector<const void *> &newList);
Operations diff(const Rows &oldRows, const Rows &newRows);
// Moves the element at `from` to `to`, as removing it and inserting it at `to`
// would, but shifting only the elements in between.
template <typename T>
void moveElement(std::vector<T> &list, int from, int to)
{
    const auto at = [&list](int index) { return list.begin() + index; };
    if (from < to)
        std::rotate(at(from), at(from + 1), at(to + 1));
    else if (to < from)
        std::rotate(at(to), at(from), at(from + 1));
}
// Applies the operations to a copy of the old list (what a table does).
std::vector<const void *> apply(const std::vector<const void *> &oldList, const std::vector<const void *> &newList,
                                const Operations &operations);

// A plain request (not one of this Mac's downloads, which may hand out a file).
bool isPlainRequest(const ZEBDownload *download);

// ---- Orders ----------------------------------------------------------------

// "dlSortingLocal"/"dlSortingRemote": 1 by state, anything else by date assigned.
enum DownloadSortOrder { SortByDateAssigned = 0, SortByState = 1 };
// Place of a download in the by-state order (0 first); state 9 and other
// states rank after every group.
int stateRank(ZEBDownloadState state);
// A stable sort on keys taken once, so ties keep their order and no download
// can change its key in the middle of a sort.
Rows sortedDownloads(Rows rows, qint64 order);
// Unassigned requests: creation date, newest first.
Rows sortedByCreationDate(Rows rows);
// The other-Macs list: one group row per shown Mac, then its requests.
// Requests of a key with no known device, or a device that is no Mac, are
// left out (logged); a key whose list is empty shows no group.
Rows flattenedRowsForDownloadsByMac(const ZEBDownloadsByMac &downloads,
                                    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &devices,
                                    qint64 macsSorting, qint64 downloadSorting);

// ---- Status line and zoom --------------------------------------------------

// The status line's string-table key and the count it is filled with; a
// null key means the list is empty.
struct StatusLine {
    QString key;
    qint64 count = 0;
};
StatusLine statusLineForRows(const Rows &rows);

// Measures a text at a point size of the system font.
using TextWidth = std::function<double(const QString &text, double pointSize)>;
// The size a list wants when the window zooms.
QSizeF viewSizeForWindowZoom(const Rows &rows, const std::vector<double> &rowHeights, const TextWidth &width);
// The window frame a zoom gives: the content's size plus the title bar, the
// top-left corner kept. Frames use top-left origins.
QRectF zoomedWindowFrame(const QRectF &windowFrame, const QSizeF &contentZoomSize, double titlebarHeight);

// ---- Row buttons -----------------------------------------------------------

// The second button (retry or reveal) is shown exactly then.
bool secondButtonVisible(ZEBDownloadState state, bool isLocal);
// The first button's tooltip key, or a null string to leave it.
QString firstButtonTooltipKey(ZEBDownloadState state, bool isAssigned);
// The second button's look when shown: retry or reveal.
bool secondButtonRetries(ZEBDownloadState state);

// What a press of the first or second button does, with Option alone held or
// not. `engineList` is this Mac's engine list, whatever list the row is in.
struct ButtonAction {
    std::vector<std::shared_ptr<ZEBDownload>> cancel;
    std::vector<std::shared_ptr<ZEBDownload>> remove; // others first, the row's own last
    std::vector<std::shared_ptr<ZEBDownload>> retry;
    bool quickLook = false;
    bool reveal = false;
};
ButtonAction firstButtonAction(const std::shared_ptr<ZEBDownload> &d, bool option,
                               const std::vector<std::shared_ptr<ZEBLocalDownload>> &engineList);
ButtonAction secondButtonAction(const std::shared_ptr<ZEBDownload> &d, bool isLocal, bool option,
                                const std::vector<std::shared_ptr<ZEBLocalDownload>> &engineList);

// ---- Progress bar ----------------------------------------------------------

enum class BarColor { None, Clear, Teal, Red, Green, Yellow };
BarColor colorForState(ZEBDownloadState state);
// Alpha of the bar colours: light palettes 0.333, dark ones 0.6.
double barAlphaForLightness(double windowLightness);
struct BarGeometry {
    bool changes = false;      // false: the previous look stays
    bool createsLayers = false; // first call outside 1-3 makes the layers
    QRectF active;
    QRectF passive;
    BarColor activeColor = BarColor::None;
    bool passiveClear = false;  // the passive part turns clear (else keeps its colour)
    bool growthAnimates = false; // state 4 with a known total
};
// `hasLayers`: whether the bar was ever drawn; a total of 0 or below while
// downloading counts as unknown, and the fraction is kept within 0..1.
BarGeometry barGeometry(ZEBDownloadState state, double progress, double total, double width, double height,
                        bool hasLayers);

// ---- Context menu ----------------------------------------------------------

enum class MenuEntry {
    SendTo,          // "…AlsoDownloadOn" (assigned) or "…DownloadOn"
    CopyLink,
    OpenInBrowser,
    Separator,
    OpenWith,
    ShareFile,
    ShareLink,
    QuickLook,
    Reveal,
    Cancel,
    LogIn,           // log in (and retry when assigned)
    Delete,
    DeleteAllAlternate, // shown instead of Delete while Option is held
};
struct MenuFacts {
    bool assigned = false;
    bool local = false;
    bool hasLocalFile = false;
    bool optionHeld = false;
    ZEBDownloadState state = ZEBDownloadStateNone;
    int likeCount = 0; // finished (or cancelled) downloads in scope, the clicked one included
};
std::vector<MenuEntry> contextMenuEntries(const MenuFacts &facts);

// ---- Cloud error button ----------------------------------------------------

enum ErrorClass { NoError = 0, NetworkError = 1, NoAccountError = 2, ServiceError = 3, OverQuotaError = 4,
                  OtherError = 1234567890 };
// Classes are tried in table order; a class matches the error's own code or
// the code of any partial error.
int errorClassForError(const ZEBError &error);
QString errorTooltipKey(int errorClass);
struct ErrorHelp {
    QString titleKey, textKey, linkTitleKey;
};
ErrorHelp errorHelpForClass(int errorClass);

// ---- Drops -----------------------------------------------------------------

// What a drag carries, as the drop targets see it. The private types count
// only for drags that started in this process.
struct DragFacts {
    bool fromThisApp = false;
    QString recordID;
    QString assignedMacID;
    bool hasLink = false;
    int itemCount = 1;
    bool isUnassignedDownload() const { return fromThisApp && !recordID.isEmpty() && assignedMacID.isEmpty(); }
};
// The content view's own rule (also used by the sidebar and the add button):
// a modal window refuses; a foreign drag must be one item; an in-app drag
// only over the add button or the sidebar; then a link.
bool contentAcceptsDrag(const DragFacts &drag, bool modalWindowShown, bool overAddButtonOrSidebar);
// The sidebar row a drop at a pointer row goes to: 0 or 1, else 2.
int sidebarDropTarget(int rowUnderPointer);
bool sidebarAcceptsDrag(int targetRow, const DragFacts &drag, const QString &localDeviceID, bool hasOtherDevices,
                        bool modalWindowShown);
bool addButtonAcceptsDrag(const DragFacts &drag, bool modalWindowShown);
// Spring loading of the Other Macs row: the hover opens it only then.
bool sidebarSpringLoads(int rowUnderPointer, int selectedRow, const DragFacts &drag, bool hasOtherDevices);
// The other-Macs list: the nearest group row at or above the pointer row, or -1.
int groupRowForDrop(const Rows &rows, int rowUnderPointer);
bool groupAcceptsDrag(const Rows &rows, int groupRow, const DragFacts &drag);
bool someGroupAcceptsDrag(const Rows &rows, const DragFacts &drag);

// ---- Add sheet end codes ---------------------------------------------------

// The sidebar rows that shake when the add sheet ends with the code.
std::vector<int> rowsToShakeForSheetResult(int result);

} // namespace ZEBDownloadListLogic
