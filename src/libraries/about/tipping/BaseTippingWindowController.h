#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class BaseTippingWindowContentViewController;

// A tip jar in a window of its own, or as a sheet (a window-modal window) on
// another window. Closing it detaches the accessory; the window passes its
// notifications on to its content.
class BaseTippingWindowController : public QWidget
{
    Q_OBJECT
public:
    explicit BaseTippingWindowController(QWidget *parent = nullptr);

    // The class's own window controller; subclasses that can be shown provide theirs.
    static BaseTippingWindowController *windowController();

    QWidget *accessoryVC() const { return m_accessoryVC; }
    void setAccessoryVC(QWidget *accessory) { m_accessoryVC = accessory; }

    BaseTippingWindowContentViewController *contentViewController() const { return m_content; }
    void setContentViewController(BaseTippingWindowContentViewController *content);

    // Makes a controller with `factory` (the subclass's windowController()),
    // gives it the accessory and shows it: as a sheet on `parent`, or centred
    // on its own.
    static BaseTippingWindowController *show(const std::function<BaseTippingWindowController *()> &factory,
                                             QWidget *parent, QWidget *accessoryViewController);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    QPointer<QWidget> m_accessoryVC;
    QPointer<BaseTippingWindowContentViewController> m_content;
};
