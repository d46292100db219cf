/*
 * Fades a label on hover by means of a ticker and a graphics effect. Enter and leave both end in
 * fade(), which replaces the running ticker, marks the fade with a new UUID, reports its start and
 * only then starts ticking. Each tick writes the opacity that alphaValue() reads.
 */
#include "libraries/base/interface/TrackedImageView.h"

#include "libraries/base/interface/ZEBClockTicker.h"
#include "libraries/base/interface/ZEBTimingFunctions.h"

#include <QEnterEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPointer>

TrackedImageView::TrackedImageView(QWidget *parent) : QLabel(parent), m_opacity(new QGraphicsOpacityEffect(this))
{
    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);
}

TrackedImageView::~TrackedImageView() = default;

double TrackedImageView::alphaValue() const
{
    return m_opacity->opacity();
}

void TrackedImageView::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    fade(*event, 0.5, &TrackedImageView::m_enteredAction);
}

void TrackedImageView::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    fade(*event, 1.0, &TrackedImageView::m_exitedAction);
}

// The member pointer is read again at the end, so an action replaced during the fade is the one
// told of its end.
void TrackedImageView::fade(const QEvent &event, double target, MouseAction TrackedImageView::*action)
{
    const QUuid uuid = QUuid::createUuid();
    m_animUUID = uuid;
    // The blocks get the event again when the fade ends, after Qt dropped it.
    std::shared_ptr<const QEvent> kept(event.clone());

    // A new fade starts from the current opacity and replaces the running one.
    delete m_ticker;
    // Leaving at opacity 0.7 fades from 0.7 to 1 without a jump, still over the full 0.4 s.
    const double from = m_opacity->opacity();
    const QEasingCurve curve = CAMediaTimingFunction::easeOut();
    QPointer<TrackedImageView> self(this);
    m_ticker = new ZEBClockTicker(
        [self, uuid, kept, from, target, curve, action](double elapsed) {
            if (!self)
                return;
            const double p = std::min(1.0, elapsed / fadeDuration);
            self->m_opacity->setOpacity(from + (target - from) * curve.valueForProgress(p));
            if (p < 1.0)
                return;
            // Without the stop, later ticks would reach p = 1 again and repeat the report.
            self->m_ticker->stop();
            if (self->m_animUUID == uuid && self->*action)
                (self->*action)(*kept, true, fadeDuration);
        },
        this);
    if (this->*action)
        (this->*action)(event, false, fadeDuration);
    // The action runs the owner's code, which may delete this view; m_ticker may be touched only
    // while self holds.
    if (self)
        m_ticker->start();
}
