/*
 * Draws a label's text from a cached static layout. Each paint, and shownText, first goes through
 * prepare, which lays the text out again only when the width, the text or the font has changed
 * since the last time.
 */
#include "windows/lists/ZEBElidingLabel.h"

#include <QEvent>
#include <QPainter>

ZEBElidingLabel::ZEBElidingLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    m_shown.setTextFormat(Qt::PlainText);
    m_shown.setPerformanceHint(QStaticText::AggressiveCaching);
}

QString ZEBElidingLabel::shownText()
{
    prepare();
    return m_shown.text();
}

void ZEBElidingLabel::prepare()
{
    const int width = contentsRect().width();
    if (!m_fontChanged && width == m_preparedWidth && text() == m_preparedFor)
        return;
    m_fontChanged = false;
    m_preparedWidth = width;
    m_preparedFor = text();
    // Line breaks would draw a second line the row has no room for.
    QString line = m_preparedFor;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Most texts fit: they are shaped once, and only a long one again to elide.
    m_shown.setText(line);
    m_shown.prepare(QTransform(), font());
    // The size is valid only after the prepare call above. A contents rect narrower than its
    // margins has a negative width, hence the clamp to 0.
    if (m_shown.size().width() > width) {
        m_shown.setText(fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, width)));
        m_shown.prepare(QTransform(), font());
    }
}

void ZEBElidingLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    prepare();
    if (m_shown.text().isEmpty())
        return;
    const QRect area = contentsRect();
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QSizeF size = m_shown.size();
    // Centres the line vertically: a text 15 high in an area of 20 starts 2.5 below its top.
    const double top = area.top() + (area.height() - size.height()) / 2.0;
    painter.drawStaticText(QPointF(area.left(), top), m_shown);
}

void ZEBElidingLabel::changeEvent(QEvent *event)
{
    // Text and width are compared in prepare, but a font change needs this flag.
    if (event->type() == QEvent::FontChange)
        m_fontChanged = true;
    QLabel::changeEvent(event);
}
