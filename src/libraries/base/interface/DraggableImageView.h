#pragma once

#include <QLabel>

// An image view that moves its window when pressed and hands its mouse
// events to its window instead of handling them itself.
class DraggableImageView : public QLabel
{
    Q_OBJECT
public:
    explicit DraggableImageView(QWidget *parent = nullptr);
    ~DraggableImageView() override;

    bool dynamicCanMoveWindow() const { return m_dynamicCanMoveWindow; }
    void setDynamicCanMoveWindow(bool canMove) { m_dynamicCanMoveWindow = canMove; }
    bool mouseDownCanMoveWindow() const { return m_dynamicCanMoveWindow; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void tabletEvent(QTabletEvent *event) override;

private:
    // False when the view is not inside a window.
    bool forwardToWindow(QMouseEvent *event);

    bool m_dynamicCanMoveWindow = true;
};
