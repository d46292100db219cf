#pragma once

#include <QWidget>

class ZEBDownloadsWindowContentViewController;

// The downloads list of menu-bar mode: a frameless window next to the status
// item holding the popover form of the downloads content. It closes on
// Escape and when the user turns to another application, but not while one
// of its own sheets is open; closing drops it, once a drag out of its lists
// has returned.
class ZEBDownloadsPopup : public QWidget
{
    Q_OBJECT
public:
    static constexpr int defaultWidth = 640;
    static constexpr int defaultHeight = 420;

    ZEBDownloadsPopup();
    ~ZEBDownloadsPopup() override;

    ZEBDownloadsWindowContentViewController *content() const { return m_content; }

    // Places the popup under (or, near the bottom of the screen, over) the
    // status item's rectangle; without one, under the pointer at the top of
    // the pointer's screen.
    void placeAt(const QRect &statusItemRect);
    static QRect frameFor(const QRect &statusItemRect, const QSize &size, const QPoint &cursor,
                          const QRect &screenArea);

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool hasOpenSheet() const;

    ZEBDownloadsWindowContentViewController *m_content;
    bool m_closed = false;
    bool m_closeWaits = false;
};
