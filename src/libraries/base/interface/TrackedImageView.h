#pragma once

#include <QLabel>
#include <QUuid>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class ZEBClockTicker;

// An image view that fades to half opacity while the mouse is over it and
// back when it leaves (0.4 s, ease-out), telling its owner when each fade
// starts (finished = false) and ends (finished = true). Only the newest fade
// reports its end.
class TrackedImageView : public QLabel
{
    Q_OBJECT
public:
    using MouseAction = std::function<void(const QEvent &event, bool finished, double duration)>;

    static constexpr double fadeDuration = 0.4;

    explicit TrackedImageView(QWidget *parent = nullptr);
    ~TrackedImageView() override;

    const MouseAction &additionalMouseEnteredAction() const { return m_enteredAction; }
    void setAdditionalMouseEnteredAction(MouseAction action) { m_enteredAction = std::move(action); }
    const MouseAction &additionalMouseExitedAction() const { return m_exitedAction; }
    void setAdditionalMouseExitedAction(MouseAction action) { m_exitedAction = std::move(action); }
    const QUuid &animUUID() const { return m_animUUID; }

    // The view's current opacity (alpha value).
    double alphaValue() const;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void fade(const QEvent &event, double target, MouseAction TrackedImageView::*action);

    MouseAction m_enteredAction;
    MouseAction m_exitedAction;
    QUuid m_animUUID = QUuid::createUuid();
    QGraphicsOpacityEffect *m_opacity;
    ZEBClockTicker *m_ticker = nullptr;
};
