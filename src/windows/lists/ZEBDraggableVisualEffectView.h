/*
 * A widget that hands its drag and drop events to the downloads controller given to setDropProxy,
 * and refuses them while there is none.
 */
#pragma once

#include <QPointer>
#include <QWidget>

class ZEBBaseDownloadsViewController;

// A list's empty state: drops on it go to the list.
class ZEBDraggableVisualEffectView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBDraggableVisualEffectView(QWidget *parent = nullptr);
    void setDropProxy(ZEBBaseDownloadsViewController *proxy) { m_dropProxy = proxy; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    Qt::DropAction actionFor(const QDropEvent *event) const;
    // Not owned: the guarded pointer turns null when the controller is destroyed.
    QPointer<ZEBBaseDownloadsViewController> m_dropProxy;
};
