/*
 * Draws the three sidebar rows and turns clicks, drags and drops over them into selections or
 * calls to the owner. Rows are found from the pointer's height alone, and the function members set
 * by the owner decide what may be selected, dropped or spring-loaded. A click or an elapsed hover
 * first changes the selection through selectRow and then emits selectionDidChange, so listeners
 * already see the new row. The hover timer lives in one token, which is cancelled when the drag
 * leaves, drops or moves to where spring loading is refused.
 */
#include "windows/downloads/ZEBSelectionTableView.h"

#include "libraries/base/interface/ZEBLayoutConstraint.h"

#include "windows/lists/ZEBDragAnswer.h"

#include <QDropEvent>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

ZEBMacSelectionTableCellView::ZEBMacSelectionTableCellView(QWidget *parent)
    : QWidget(parent), m_iconView(new QLabel(this)), m_titleField(new QLabel(this))
{
    // Lets presses fall through to the sidebar, which works out the row itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleField->setTextFormat(Qt::PlainText);
    m_iconView->setAlignment(Qt::AlignCenter);
}

void ZEBMacSelectionTableCellView::prepareForReuse()
{
    m_iconView->clear();
    m_titleField->clear();
}

void ZEBMacSelectionTableCellView::setIcon(const QIcon &icon)
{
    m_iconView->setPixmap(icon.pixmap(18, 18));
}

void ZEBMacSelectionTableCellView::setTitle(const QString &title)
{
    m_titleField->setText(title);
}

QString ZEBMacSelectionTableCellView::title() const
{
    return m_titleField->text();
}

void ZEBMacSelectionTableCellView::setSelected(bool selected)
{
    m_selected = selected;
}

void ZEBMacSelectionTableCellView::shake()
{
    ++m_shakes;
    // Intensity 0.5 rocks by 120/(180π) ≈ 0.2122 rad.
    NSView::animateShake(m_iconView, 0.5, 3);
}

void ZEBMacSelectionTableCellView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_iconView->setGeometry(12, (height() - 18) / 2, 18, 18);
    // The title starts 8 pixels after the icon and stops 4 short of the edge: a cell 184 wide
    // gives it 184 - 42 = 142. The floor of 0 covers cells narrower than 42.
    m_titleField->setGeometry(38, 0, std::max(0, width() - 42), height());
}

ZEBSelectionTableView::ZEBSelectionTableView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
    for (auto &cell : m_cells)
        cell = new ZEBMacSelectionTableCellView(this);
}

ZEBMacSelectionTableCellView *ZEBSelectionTableView::cellAtRow(int row) const
{
    return row >= 0 && row < rowCount ? m_cells[row] : nullptr;
}

int ZEBSelectionTableView::rowAtPoint(const QPoint &point) const
{
    // Heights 8 to 39 give row 0 and 72 to 103 give row 2; 104 gives 3, which is no row. The
    // separate check for 8 is needed because integer division rounds toward zero: 7 would give -1
    // / 32 = 0, the first row.
    const int row = (point.y() - 8) / rowHeight;
    return point.y() >= 8 && row < rowCount ? row : -1;
}

void ZEBSelectionTableView::selectRow(int row)
{
    if (row < 0 || row >= rowCount)
        return;
    m_selected = row;
    for (int i = 0; i < rowCount; ++i)
        m_cells[i]->setSelected(i == row);
    update();
}

void ZEBSelectionTableView::mousePressEvent(QMouseEvent *event)
{
    const int row = rowAtPoint(event->position().toPoint());
    if (row < 0 || row == m_selected || !isEnabled())
        return;
    // Asked before anything changes, so a refusal leaves the selection as it was and sends no
    // signal. Without a callback every row may be selected.
    if (shouldSelectRow && !shouldSelectRow(row))
        return;
    selectRow(row);
    emit selectionDidChange();
}

void ZEBSelectionTableView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (int i = 0; i < rowCount; ++i)
        m_cells[i]->setGeometry(8, 8 + i * rowHeight, width() - 16, rowHeight);
}

void ZEBSelectionTableView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    // No highlight is painted until a row has been selected, since cellAtRow returns null for the
    // initial -1.
    if (ZEBMacSelectionTableCellView *cell = cellAtRow(m_selected)) {
        painter.setRenderHint(QPainter::Antialiasing);
        QColor highlight = palette().color(QPalette::Highlight);
        highlight.setAlphaF(0.25f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlight);
        painter.drawRoundedRect(cell->geometry(), 5, 5);
    }
}

void ZEBSelectionTableView::cancelSpringLoading()
{
    m_springLoading.cancel();
    m_springLoading = ZEBDispatchToken();
}

void ZEBSelectionTableView::dragEnterEvent(QDragEnterEvent *event)
{
    // Every drop lands on This Computer, Other Computers or, anywhere else,
    // on the saved links; a drag none of them takes may still open Other
    // Computers.
    bool mayTake = springLoads && springLoads(event, 1);
    // Qt sends moves only to a widget that accepted the enter, so the answer here must cover every
    // row, not just the one under the pointer.
    for (int row : {0, 1, 2})
        mayTake = mayTake || (validateDrop && validateDrop(event, row) != Qt::IgnoreAction);
    ZEBAnswerDragEnter(event, mayTake);
}

void ZEBSelectionTableView::dragMoveEvent(QDragMoveEvent *event)
{
    const int row = rowAtPoint(event->position().toPoint());
    if (springLoads && springLoads(event, row)) {
        // Moves during a running wait do not restart it, so the delay counts from the first move
        // that qualified.
        if (!m_springLoading.isValid()) {
            m_springLoading = ZEBDispatch::after(springLoadingDelay, this, [this] {
                // The wait is over, so the token is emptied to let a later hover start another. If
                // the pointer stays, that next wait finds row 1 selected and does nothing.
                m_springLoading = ZEBDispatchToken();
                if (m_selected == 1)
                    return;
                selectRow(1);
                emit selectionDidChange();
            });
        }
    } else {
        cancelSpringLoading();
    }
    const Qt::DropAction action = validateDrop ? validateDrop(event, row) : Qt::IgnoreAction;
    ZEBAnswerDragMove(event, action);
}

void ZEBSelectionTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    cancelSpringLoading();
    QWidget::dragLeaveEvent(event);
}

void ZEBSelectionTableView::dropEvent(QDropEvent *event)
{
    // A drop ends the drag without a leave event, so a wait still running has to be stopped here
    // or it would switch rows afterwards.
    cancelSpringLoading();
    const int row = rowAtPoint(event->position().toPoint());
    // validateDrop gets the row as found, -1 included, while acceptDrop gets a real target: both
    // row 2 and the space around the rows become 2.
    const int target = row == 0 || row == 1 ? row : 2;
    if (validateDrop && validateDrop(event, row) != Qt::IgnoreAction && acceptDrop && acceptDrop(event, target))
        event->acceptProposedAction();
    else
        event->ignore();
}
