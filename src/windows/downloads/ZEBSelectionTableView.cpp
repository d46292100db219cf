#include "windows/downloads/ZEBSelectionTableView.h"

#include <QDropEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr double kShakeAngle = 0.2122065907891938;
}

ZEBMacSelectionTableCellView::ZEBMacSelectionTableCellView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ZEBMacSelectionTableCellView::prepareForReuse()
{
    m_icon = QIcon();
    m_title.clear();
    update();
}

void ZEBMacSelectionTableCellView::setIcon(const QIcon &icon)
{
    m_icon = icon;
    update();
}

void ZEBMacSelectionTableCellView::setTitle(const QString &title)
{
    m_title = title;
    update();
}

QString ZEBMacSelectionTableCellView::title() const
{
    return m_title;
}

void ZEBMacSelectionTableCellView::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

QRect ZEBMacSelectionTableCellView::iconFrame() const
{
    return QRect(12, (height() - 18) / 2, 18, 18);
}

void ZEBMacSelectionTableCellView::shake()
{
    ++m_shakes;
    if (!m_shake) {
        m_shake = new QVariantAnimation(this);
        // Each leg takes 0.07 s; three to-and-fro rounds.
        m_shake->setDuration(70 * 2 * 3);
        m_shake->setStartValue(0.0);
        m_shake->setEndValue(1.0);
        connect(m_shake, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            const double t = value.toDouble() * 3.0;
            const double phase = t - std::floor(t); // one round: -a to +a and back
            m_angle = -kShakeAngle + 2 * kShakeAngle * (phase < 0.5 ? phase * 2 : (1 - phase) * 2);
            update();
        });
        connect(m_shake, &QVariantAnimation::finished, this, [this] {
            m_angle = 0;
            update();
        });
    }
    m_shake->stop();
    m_shake->start();
}

void ZEBMacSelectionTableCellView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect icon = iconFrame();
    painter.save();
    painter.translate(icon.center());
    painter.rotate(m_angle * 180.0 / M_PI);
    painter.translate(-icon.center());
    m_icon.paint(&painter, icon);
    painter.restore();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(icon.right() + 8, 0, width() - icon.right() - 12, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, m_title);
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
    dragMoveEvent(event);
}

void ZEBSelectionTableView::dragMoveEvent(QDragMoveEvent *event)
{
    const int row = rowAtPoint(event->position().toPoint());
    if (springLoads && springLoads(event, row)) {
        if (!m_springLoading.isValid()) {
            m_springLoading = ZEBDispatch::after(springLoadingDelay, this, [this] {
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
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void ZEBSelectionTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    cancelSpringLoading();
    QWidget::dragLeaveEvent(event);
}

void ZEBSelectionTableView::dropEvent(QDropEvent *event)
{
    cancelSpringLoading();
    const int row = rowAtPoint(event->position().toPoint());
    const int target = row == 0 || row == 1 ? row : 2;
    if (acceptDrop && acceptDrop(event, target))
        event->acceptProposedAction();
    else
        event->ignore();
}
