#pragma once

#include <QFrame>
#include <QPointer>

// A transient popover: a popup frame beside its anchor that closes when the
// user clicks elsewhere. It owns its content controller.
class WNPopover : public QFrame
{
    Q_OBJECT
public:
    explicit WNPopover(QWidget *content, QWidget *parent = nullptr);
    QWidget *contentViewController() const { return m_content; }
    // Opens to the right of the anchor's bounds (the maximum-x edge).
    void showRelativeTo(QWidget *anchor);

signals:
    void willClose(WNPopover *popover);

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void announceClose();
    QPointer<QWidget> m_content;
    bool m_announced = false;
};
