#pragma once

#include "libraries/base/interface/ZEBClockTicker.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QGraphicsEffect;

// Qt widgets have no layer transforms, so a view is rotated or scaled by
// drawing a snapshot of it, transformed about its centre, in a click-through
// sibling while the view itself stays in place but draws nothing. One overlay
// per view and key: a new one replaces the running one.
class ZEBViewAnimationOverlay : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { rotation, scale };

    // Starts the animation; the value runs linearly from `from` to `to` (an
    // angle in radians, counter-clockwise on screen, or a scale factor).
    static ZEBViewAnimationOverlay *start(QWidget *view, const QString &key, Kind kind, double from, double to,
                                          ZEBLayerTiming timing);
    // The running overlay of `view` under `key`, if any.
    static ZEBViewAnimationOverlay *running(const QWidget *view, const QString &key);

    ~ZEBViewAnimationOverlay() override;

    QWidget *view() const { return m_view; }
    const QString &key() const { return m_key; }
    // The value the animation shows now.
    double currentValue() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ZEBViewAnimationOverlay(QWidget *view, QWidget *host, const QString &key, Kind kind, double from, double to,
                            ZEBLayerTiming timing);
    void concealView();
    void restoreView();
    void tick(double elapsed);

    QPointer<QWidget> m_view;
    QString m_key;
    Kind m_kind;
    double m_from;
    double m_to;
    ZEBLayerTiming m_timing;
    QPixmap m_snapshot;
    ZEBClockTicker *m_ticker;
    bool m_viewIsHost = false;
    bool m_concealed = false;
    QPointer<QGraphicsEffect> m_concealingEffect;
    bool m_hidView = false;
    bool m_viewRetainedSize = false;
    bool m_finished = false;
};
