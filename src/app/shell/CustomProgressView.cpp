/*
 * Paints its whole area with the palette's window colour at about two thirds opacity and keeps an
 * endless progress bar centred on top, so that whatever lies behind stays faintly visible.
 */
#include "app/shell/CustomProgressView.h"

#include <QGridLayout>
#include <QPainter>
#include <QProgressBar>

CustomProgressView::CustomProgressView(QWidget *parent) : QWidget(parent), m_indicator(new QProgressBar(this))
{
    // A range of 0..0 is Qt's indeterminate indicator.
    m_indicator->setRange(0, 0);
    m_indicator->setTextVisible(false);
    m_indicator->setFixedWidth(96);
    auto *layout = new QGridLayout(this);
    layout->addWidget(m_indicator, 0, 0, Qt::AlignCenter);
}

void CustomProgressView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(0.666);
    painter.fillRect(rect(), background);
}
