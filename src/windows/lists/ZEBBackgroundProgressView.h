#pragma once

#include "model/ZEBDownloadState.h"
#include "windows/lists/ZEBDownloadListLogic.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

class QVariantAnimation;

// The coloured bar behind a download row: the state as a colour, and while
// the download runs here, its progress as the bar's width. Changes in one
// turn of the event loop are drawn once, on the next turn; they animate only
// while the window is on screen.
class ZEBBackgroundProgressView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBBackgroundProgressView(QWidget *parent = nullptr);
    ~ZEBBackgroundProgressView() override;

    ZEBDownloadState state() const { return m_state; }
    double progress() const { return m_progress; }
    double total() const { return m_total; }
    void setState(ZEBDownloadState state);
    void setProgress(double progress);
    void setTotal(double total);
    // Sets all three without a redraw per value; used when a row is set up.
    void setValues(ZEBDownloadState state, double progress, double total);
    // Takes the values of a row's new download and lays them out now, without
    // animation: a reused row must not grow or shrink from the bar of the
    // download it showed before. A redraw still pending is dropped.
    void showValues(ZEBDownloadState state, double progress, double total);

    // Lays out and colours the bar now.
    void setStateProgressTotal(ZEBDownloadState state, double progress, double total, bool animate);

    // Where the coloured part ends up once any animation is over.
    QRectF targetActiveRect() const { return m_targetActive; }
    QRectF activeRect() const { return m_active; }
    bool hasLayers() const { return m_hasLayers; }
    QColor activeColor() const;

    static QColor colorFor(ZEBDownloadListLogic::BarColor color, double alpha);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void scheduleRedraw();
    bool canAnimate() const;
    void animateTo(const QRectF &target, int milliseconds);

    ZEBDownloadState m_state = ZEBDownloadStateNone;
    double m_progress = 1.0;
    double m_total = 1.0;
    bool m_redrawScheduled = false;
    bool m_hasLayers = false;
    QRectF m_active;
    QRectF m_targetActive;
    ZEBDownloadListLogic::BarColor m_color = ZEBDownloadListLogic::BarColor::Clear;
    QPointer<QVariantAnimation> m_animation;
};
