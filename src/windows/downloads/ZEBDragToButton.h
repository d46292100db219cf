#pragma once

#include <QToolButton>

// The add button: a drop target that refuses an unassigned download and
// passes every other drag to the downloads content, which opens the add
// sheet with the dropped link.
class ZEBDragToButton : public QToolButton
{
    Q_OBJECT
public:
    explicit ZEBDragToButton(QWidget *parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The whole button answers one way.
    bool takes(const QDropEvent *event);
};
