/*
 * Shows a vertical list of rows, keeping widgets mainly for those in view. m_rowWidgets has one
 * entry per row, null where no widget exists, and m_offsets holds the row tops from which hit
 * testing, scrolling and layout are worked out. Every change of rows ends in recomputeOffsets,
 * updateScrollBars and layoutRows, in that order. layoutRows returns widgets that left the view to
 * m_pool, and the data source takes them out again through dequeueReusableView. Callers change
 * their data and report matching row operations, grouped between beginUpdates and endUpdates.
 * Mouse and drag events are turned into row numbers and passed on through signals and hooks.
 */
#include "windows/lists/ZEBRowListView.h"

#include "model/ZEBCorvaneCommons.h"
#include "platform/dispatch/ZEBNestedLoop.h"
#include "windows/lists/ZEBDownloadListLogic.h"
#include "windows/lists/ZEBDragAnswer.h"
#include "windows/lists/ZEBListScrollBarStyle.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>

namespace {
// Dynamic property that holds a widget's pool key; recycle files the widget under it.
const char *const kReuseProperty = "zebReuseIdentifier";
// How long a row takes to slide to its new place.
constexpr int kSlideMilliseconds = 175;
} // namespace

ZEBRowListView::ZEBRowListView(QWidget *parent) : QAbstractScrollArea(parent)
{
    // Rows are laid out at the width of the viewport, so there is nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    verticalScrollBar()->setSingleStep(19);
    ZEBListScrollBarStyle::install(verticalScrollBar());
}

ZEBRowListView::~ZEBRowListView() = default;

void ZEBRowListView::setReuseIdentifier(QWidget *view, const QString &identifier)
{
    view->setProperty(kReuseProperty, identifier);
}

QString ZEBRowListView::reuseIdentifier(const QWidget *view)
{
    return view ? view->property(kReuseProperty).toString() : QString();
}

// Returns null when the pool has nothing of this kind, and the caller then creates a widget. A
// returned one leaves the pool but still has its old content and place, and may still be visible;
// the caller refills it and viewAtRow positions it.
QWidget *ZEBRowListView::dequeueReusableView(const QString &identifier)
{
    auto it = m_pool.find(identifier);
    if (it == m_pool.end() || it->empty())
        return nullptr;
    QWidget *view = it->back();
    it->pop_back();
    return view;
}

int ZEBRowListView::pooledViewCount() const
{
    int count = 0;
    for (const auto &views : m_pool)
        count += int(views.size());
    return count;
}

int ZEBRowListView::realisedViewCount() const
{
    return int(std::count_if(m_rowWidgets.begin(), m_rowWidgets.end(), [](QWidget *w) { return w != nullptr; }));
}

void ZEBRowListView::recycle(QWidget *view)
{
    if (!view)
        return;
    // A slide left running would go on moving the widget after another row has taken it.
    if (auto slide = m_slides.take(view))
        slide->stop();
    // Hidden only if no row takes it back in this pass (hidePooledViews):
    // showing a widget again walks all its children, on every scroll step.
    m_pool[reuseIdentifier(view)].push_back(view);
}

// Runs at the end of a layout pass, when whatever is still pooled has found no row.
void ZEBRowListView::hidePooledViews()
{
    for (auto &views : m_pool) {
        for (QWidget *view : views) {
            if (!view->isHidden())
                view->hide();
        }
    }
}

// Makes the viewport the parent, and thereby the owner, of a new widget. Reparenting hides a
// widget in Qt, so viewAtRow shows it afterwards; pooled widgets are already children and skip
// this.
void ZEBRowListView::watch(QWidget *view)
{
    if (view->parentWidget() != viewport())
        view->setParent(viewport());
}

// Pools all widgets and starts again with empty rows, without animation. With no data source, or a
// negative count, the list becomes empty.
void ZEBRowListView::reloadData()
{
    for (QWidget *&view : m_rowWidgets) {
        recycle(view);
        view = nullptr;
    }
    m_rowWidgets.assign(m_dataSource ? size_t(std::max(0, m_dataSource->numberOfRows())) : 0, nullptr);
    m_realisedRangeKnown = false;
    // Must precede updateScrollBars: a smaller range can change the scroll value, which runs
    // layoutRows at once through scrollContentsBy, and that needs offsets matching the rows.
    recomputeOffsets();
    updateScrollBars();
    layoutRows(false);
}

// Calls may nest; layout waits for the outermost endUpdates. Until then m_offsets still describes
// the old rows.
void ZEBRowListView::beginUpdates()
{
    ++m_updateDepth;
}

void ZEBRowListView::removeRows(const std::vector<int> &rows)
{
    std::vector<int> sorted = rows;
    // Removing from the highest index down keeps the remaining indexes valid: for rows 1 and 3,
    // row 3 goes first and row 1 is still row 1. The indexes must be distinct, since a repeated
    // one would also remove the row that moved up.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    for (int row : sorted) {
        if (row < 0 || row >= int(m_rowWidgets.size()))
            continue;
        recycle(m_rowWidgets[size_t(row)]);
        m_rowWidgets.erase(m_rowWidgets.begin() + row);
    }
    // Rows have shifted, so the remembered range no longer says where the widgets are; the next
    // layout scans all rows.
    m_realisedRangeKnown = false;
    m_pendingAnimation = true;
    if (m_updateDepth == 0)
        endUpdates();
}

// Inserts in the order given, so each index counts the rows inserted before it, and ascending
// final positions work. With two rows, {0, 3} first makes three rows and then appends the fourth.
// An index past the end also appends.
void ZEBRowListView::insertRows(const std::vector<int> &rows)
{
    for (int row : rows) {
        if (row < 0)
            continue;
        if (size_t(row) >= m_rowWidgets.size())
            m_rowWidgets.push_back(nullptr);
        else
            m_rowWidgets.insert(m_rowWidgets.begin() + row, nullptr);
    }
    m_realisedRangeKnown = false;
    m_pendingAnimation = true;
    if (m_updateDepth == 0)
        endUpdates();
}

// The entry travels with its row, so an existing widget can slide to the new place instead of
// being built again. Indexes out of range, or equal ones, change nothing.
void ZEBRowListView::moveRow(int from, int to)
{
    const int count = int(m_rowWidgets.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    ZEBDownloadListLogic::moveElement(m_rowWidgets, from, to);
    m_realisedRangeKnown = false;
    m_pendingAnimation = true;
    if (m_updateDepth == 0)
        endUpdates();
}

void ZEBRowListView::endUpdates()
{
    // Single operations outside a group also end here with a depth of 0, which must not drop below
    // zero.
    if (m_updateDepth > 0)
        --m_updateDepth;
    if (m_updateDepth > 0)
        return;
    // The data source is the truth; a count that disagrees means a caller
    // skipped an operation, and a reload is the only safe answer.
    if (m_dataSource && m_dataSource->numberOfRows() != int(m_rowWidgets.size())) {
        reloadData();
        return;
    }
    recomputeOffsets();
    updateScrollBars();
    layoutRows(m_pendingAnimation);
    m_pendingAnimation = false;
}

// Stores one entry more than there are rows: heights 25, 40 and 40 give 0, 25, 65, 105. The last
// entry is the total height, and a row's height is the difference between its entry and the next.
void ZEBRowListView::recomputeOffsets()
{
    m_offsets.assign(m_rowWidgets.size() + 1, 0);
    int y = 0;
    for (size_t i = 0; i < m_rowWidgets.size(); ++i) {
        m_offsets[i] = y;
        y += m_dataSource ? m_dataSource->heightOfRow(int(i)) : 0;
    }
    m_offsets[m_rowWidgets.size()] = y;
}

// The largest scroll value puts the last row at the bottom edge: 105 pixels of rows in a 60 pixel
// viewport give 0 to 45. Shorter lists get 0 to 0.
void ZEBRowListView::updateScrollBars()
{
    const int total = m_offsets.empty() ? 0 : m_offsets.back();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
}

QRect ZEBRowListView::rectOfRow(int row) const
{
    // Between beginUpdates and endUpdates there can be more rows than offsets, hence the second
    // size test.
    if (row < 0 || row >= int(m_rowWidgets.size()) || size_t(row + 1) >= m_offsets.size())
        return {};
    // Viewport coordinates, so a row scrolled partly out has a negative top.
    const int top = m_offsets[size_t(row)] - verticalScrollBar()->value();
    return QRect(0, top, viewport()->width(), m_offsets[size_t(row) + 1] - m_offsets[size_t(row)]);
}

int ZEBRowListView::rowAtPoint(const QPoint &viewportPoint) const
{
    if (m_rowWidgets.empty() || m_offsets.size() < 2)
        return -1;
    const int y = viewportPoint.y() + verticalScrollBar()->value();
    if (y < 0 || y >= m_offsets.back())
        return -1;
    // Finds the first row starting below y and steps back one. With offsets 0, 25, 65, 105, y = 25
    // gives row 1 and y = 64 does too. The final entry is left out of the search because no row
    // starts there.
    auto it = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, y);
    return int(it - m_offsets.begin()) - 1;
}

int ZEBRowListView::rowForView(const QWidget *view) const
{
    if (!view)
        return -1;
    auto it = std::find(m_rowWidgets.begin(), m_rowWidgets.end(), view);
    return it == m_rowWidgets.end() ? -1 : int(it - m_rowWidgets.begin());
}

QWidget *ZEBRowListView::viewAtRow(int row, bool make)
{
    if (row < 0 || row >= int(m_rowWidgets.size()))
        return nullptr;
    // This reference stays in use across viewForRow, so the data source must not add or remove
    // rows during that call.
    QWidget *&view = m_rowWidgets[size_t(row)];
    if (!view && make && m_dataSource) {
        view = m_dataSource->viewForRow(this, row);
        if (view) {
            // Widens the known range to cover a widget made outside the view; otherwise the next
            // layout would not scan its row and the widget would never return to the pool.
            m_realisedFirst = std::min(m_realisedFirst, row);
            m_realisedLast = std::max(m_realisedLast, row);
            watch(view);
            const QRect rect = rectOfRow(row);
            if (view->geometry() != rect)
                view->setGeometry(rect);
            if (view->isHidden())
                view->show();
        }
    }
    return view;
}

// Scrolls no further than needed. The top edge is tested first, so a row cut off at both ends is
// aligned to its top.
void ZEBRowListView::scrollRowToVisible(int row)
{
    const QRect rect = rectOfRow(row);
    if (rect.isNull())
        return;
    if (rect.top() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rect.top());
    else if (rect.bottom() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rect.bottom() - viewport()->height());
}

void ZEBRowListView::layoutRows(bool animate)
{
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    int first = 0, last = -1;
    if (!m_rowWidgets.empty()) {
        // Rows touching the viewport: with offsets 0, 25, 65, 105, a scroll value of 30 and a
        // height of 35, both first and last are row 1. lower_bound leaves out row 2, which starts
        // exactly at the bottom edge of 65. An empty list keeps 0 and -1, so the loop over visible
        // rows does not run.
        first = int(std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, top) - m_offsets.begin()) - 1;
        first = std::max(first, 0);
        last = int(std::lower_bound(m_offsets.begin(), m_offsets.end() - 1, bottom) - m_offsets.begin()) - 1;
        last = std::min(last, int(m_rowWidgets.size()) - 1);
    }
    // Widgets of rows out of view go back to the pool first, so that the
    // rows coming into view can take them.
    const int scanFirst = m_realisedRangeKnown ? std::max(m_realisedFirst, 0) : 0;
    const int scanLast = m_realisedRangeKnown ? std::min(m_realisedLast, int(m_rowWidgets.size()) - 1)
                                              : int(m_rowWidgets.size()) - 1;
    for (int i = scanFirst; i <= scanLast; ++i) {
        if ((i < first || i > last) && m_rowWidgets[size_t(i)]) {
            recycle(m_rowWidgets[size_t(i)]);
            m_rowWidgets[size_t(i)] = nullptr;
        }
    }
    m_realisedFirst = first;
    m_realisedLast = last;
    m_realisedRangeKnown = true;
    // Sliding makes sense only while the window is really on screen; otherwise rows go straight to
    // their places.
    const bool slide = animate && m_animatesRows && isVisible() && window()->windowHandle()
                       && window()->windowHandle()->isExposed();
    const int width = viewport()->width();
    for (int i = first; i <= last; ++i) {
        QWidget *view = m_rowWidgets[size_t(i)];
        const QRect target(0, m_offsets[size_t(i)] - top, width, m_offsets[size_t(i) + 1] - m_offsets[size_t(i)]);
        if (!view) {
            view = viewAtRow(i, true);
            continue;
        }
        if (view->geometry() == target)
            continue;
        // The animation changes just the position, so a row whose size differs is placed directly.
        if (slide && view->isVisible() && view->geometry().size() == target.size()) {
            QVariantAnimation *animation = m_slides.value(view);
            if (!animation) {
                animation = new QVariantAnimation(view);
                animation->setDuration(kSlideMilliseconds);
                animation->setEasingCurve(QEasingCurve::OutCubic);
                connect(animation, &QVariantAnimation::valueChanged, view,
                        [view](const QVariant &value) { view->move(value.toPoint()); });
                m_slides.insert(view, animation);
            }
            // A widget still sliding is sent on from where it is now, so a second change does not
            // make it jump.
            animation->stop();
            animation->setStartValue(view->pos());
            animation->setEndValue(target.topLeft());
            animation->start();
        } else {
            if (auto animation = m_slides.value(view))
                animation->stop();
            view->setGeometry(target);
        }
        if (view->isHidden())
            view->show();
    }
    hidePooledViews();
}

void ZEBRowListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    layoutRows(false);
}

// Nothing is shifted by dx or dy: layoutRows places the rows from the scroll bar's value. The
// signal follows, so listeners find the rows already in place.
void ZEBRowListView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx) Q_UNUSED(dy)
    layoutRows(false);
    emit scrolled();
}

bool ZEBRowListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        const int row = rowAtPoint(pos);
        m_clickedRow = row;
        m_pressPos = pos;
        m_pressRow = row;
        const Qt::KeyboardModifiers mods = mouse->modifiers();
        if (mouse->button() == Qt::LeftButton && ZEBCorvaneCommons::isControlClick(mods)) {
            // A control-click opens the menu, so moving the mouse afterwards must not start a
            // drag.
            m_pressRow = -1;
            emit contextMenuRequested(row, mouse->globalPosition().toPoint(), true);
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(mouse->buttons() & Qt::LeftButton) || m_pressRow < 0 || !dragDataForRow)
            break;
        if ((mouse->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            break;
        // The dragged row is the one pressed, even if the pointer has since reached another.
        // Clearing m_pressRow first means one press asks for drag data once, also when the answer
        // is null.
        const int row = m_pressRow;
        m_pressRow = -1;
        if (QMimeData *data = dragDataForRow(row)) {
            auto *drag = new QDrag(this);
            drag->setMimeData(data);
            if (QWidget *view = viewAtRow(row))
                drag->setPixmap(view->grab(QRect(0, 0, std::min(view->width(), 64), view->height())));
            // The drag runs its own event loop; whoever would delete the list
            // meanwhile (a sidebar that springs to another list) waits for
            // dragEnded(), and whatever closes windows (a quit) waits for the
            // loop to return.
            m_dragging = true;
            {
                ZEBNestedLoop loop([] { QDrag::cancel(); });
                drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
            }
            // The flag is cleared and the nested loop object is gone before dragEnded is emitted.
            // A receiver may then dispose of the list, so no member is touched after the signal.
            m_dragging = false;
            emit dragEnded();
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_pressRow = -1;
        break;
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const int row = rowAtPoint(mouse->position().toPoint());
        m_clickedRow = row;
        // A double-click below the last row is reported as -1, which receivers have to handle.
        if (mouse->button() == Qt::LeftButton)
            emit rowDoubleClicked(row);
        return true;
    }
    case QEvent::ContextMenu: {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        const int row = rowAtPoint(menuEvent->pos());
        m_clickedRow = row;
        emit contextMenuRequested(row, menuEvent->globalPos(), false);
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ZEBRowListView::dragEnterEvent(QDragEnterEvent *event)
{
    const int row = rowAtPoint(viewport()->mapFrom(this, event->position().toPoint()));
    // Over the whole list the question is whether a drop is possible somewhere, as the pointer may
    // enter over a row that refuses it. Without mayTakeDrag the row under the pointer decides;
    // without validateDrop all drags are refused.
    ZEBAnswerDragEnter(event, validateDrop
                                  && (mayTakeDrag ? mayTakeDrag(event) : validateDrop(event, row) != Qt::IgnoreAction));
}

void ZEBRowListView::dragMoveEvent(QDragMoveEvent *event)
{
    handleDragMove(event);
}

void ZEBRowListView::handleDragMove(QDragMoveEvent *event)
{
    const int row = rowAtPoint(viewport()->mapFrom(this, event->position().toPoint()));
    const Qt::DropAction action = validateDrop ? validateDrop(event, row) : Qt::IgnoreAction;
    ZEBAnswerDragMove(event, action);
}

void ZEBRowListView::dropEvent(QDropEvent *event)
{
    const int row = rowAtPoint(viewport()->mapFrom(this, event->position().toPoint()));
    // The row is validated once more at the moment of the drop, and acceptDrop is called only if
    // that succeeds. The event counts as accepted when acceptDrop reports success.
    if (validateDrop && validateDrop(event, row) != Qt::IgnoreAction && acceptDrop && acceptDrop(event, row))
        event->acceptProposedAction();
    else
        event->ignore();
}
