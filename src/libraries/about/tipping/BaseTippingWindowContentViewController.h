#pragma once

#include "libraries/about/tipping/TippingProtocols.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

class QVBoxLayout;

// What every tip jar shows, whatever pays for the tip: header texts, the
// accessory with the total so far, a spinner, the unavailable and thank-you
// notices, the payment area of the subclass with its send button, and a menu
// of other ways to help. Subclasses pay (doSendTip) and report totals
// (notifyAccessoryView).
class BaseTippingWindowContentViewController : public QWidget
{
    Q_OBJECT
public:
    explicit BaseTippingWindowContentViewController(QWidget *parent = nullptr);
    ~BaseTippingWindowContentViewController() override;

    // The class's own controller; subclasses that can be shown provide theirs.
    static BaseTippingWindowContentViewController *viewController();
    // Controller::viewController() with the accessory given to it.
    template<class Controller>
    static Controller *newController(QWidget *accessoryViewController)
    {
        Controller *controller = Controller::viewController();
        if (!controller)
            qFatal("the tip jar's class gave no content controller");
        controller->setAccessoryVC(accessoryViewController);
        return controller;
    }

    // Runs viewDidLoad once: on the first show, or earlier when called.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return m_viewLoaded; }

    QLabel *headerField() const { return m_headerField; }
    QLabel *subheaderField() const { return m_subheaderField; }
    QLabel *footerField() const { return m_footerField; }
    QWidget *accVContainerView() const { return m_accVContainerView; }
    QProgressBar *spinner() const { return m_spinner; }
    QWidget *tippingContainerView() const { return m_tippingContainerView; }
    QLabel *tipUnavailableField() const { return m_tipUnavailableField; }
    QLabel *thankYouField() const { return m_thankYouField; }
    QPushButton *sendTipButton() const { return m_sendTipButton; }
    QPushButton *otherOptionsButton() const { return m_otherOptionsButton; }
    // Width of the content; set from the host when the controller adopts UIHelper_ViewControllerWidth.
    int mainWidth() const { return m_mainWidth; }

    QWidget *accessoryVC() const { return m_accessoryVC; }
    void setAccessoryVC(QWidget *accessory) { m_accessoryVC = accessory; }
    // The accessory given to the controller, else that of its tip window, else the default one.
    QWidget *accessoryViewController();

    virtual void notifyAccessoryView(const std::optional<TippingValue> &value);
    virtual QMenu *otherOptionsMenu();
    virtual void doSendTip();
    // The send button's action: warns first when the last tip is a day or less ago.
    void sendTip();
    // Pops the other-options menu up under the button.
    void showOtherOptions(QObject *sender);
    virtual void showHooray();

    // Window notifications the tip window passes on.
    virtual void windowDidBecomeKey() {}
    virtual void windowDidBecomeMain() {}
    virtual void windowDidResize() {}
    virtual void windowDidChangeOcclusionState() {}
    virtual void windowWillClose() {}

    // The tip library's resource bundle.
    static class ZEBBundle tippingBundle();

protected:
    virtual void viewDidLoad();
    void showEvent(QShowEvent *event) override;
    // Where subclasses put their payment controls (inside tippingContainerView, before the send button).
    QVBoxLayout *tippingLayout() const { return m_tippingLayout; }

private:
    QPointer<QLabel> m_headerField;
    QPointer<QLabel> m_subheaderField;
    QPointer<QLabel> m_footerField;
    QPointer<QWidget> m_accVContainerView;
    QPointer<QProgressBar> m_spinner;
    QPointer<QWidget> m_tippingContainerView;
    QVBoxLayout *m_tippingLayout = nullptr;
    QPointer<QLabel> m_tipUnavailableField;
    QPointer<QLabel> m_thankYouField;
    QPointer<QPushButton> m_sendTipButton;
    QPointer<QPushButton> m_otherOptionsButton;
    QPointer<QWidget> m_defAccVC;
    QPointer<QWidget> m_accessoryVC;
    QPointer<QWidget> m_installedAccessory;
    int m_mainWidth = 0;
    bool m_viewLoaded = false;
    bool m_appeared = false;
};
