#pragma once

#include "libraries/base/interface/TrackedImageView.h"

#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <optional>


// The About window's content: name, copyright, version line with the
// distribution channel, the icon with its hover overlay, the link buttons,
// the accessory and the update / What's New button.
class AboutWindowContentViewController : public QWidget
{
    Q_OBJECT
public:
    // The What's New mode of the update button.
    static constexpr int whatsNewTag = 14457;

    explicit AboutWindowContentViewController(QWidget *accessory, QWidget *parent = nullptr);
    ~AboutWindowContentViewController() override;

    QWidget *mouseOverView() const { return m_mouseOverView; }
    QLabel *appNameField() const { return m_appNameField; }
    QLabel *copyrightField() const { return m_copyrightField; }
    QLabel *versionField() const { return m_versionField; }
    TrackedImageView *iconView() const { return m_iconView; }
    QPushButton *updateButton() const { return m_updateButton; }
    QPushButton *moreAppsButton() const { return m_moreAppsButton; }
    QPushButton *privPolBtn() const { return m_privPolBtn; }
    QPushButton *writeReviewButton() const { return m_writeReviewButton; }
    QPushButton *giveTipButton() const { return m_giveTipButton; }
    QPushButton *acknowledgementsButton() const { return m_acknowledgementsButton; }
    QWidget *accessoryContainerView() const { return m_accessoryContainerView; }
    QWidget *defaultAccessoryView() const { return m_defaultAccessoryView; }
    QLabel *hoverLabel() const { return m_hoverLabel; }
    QPushButton *hoverButton() const { return m_hoverButton; }
    // The blur over the icon (radius 0 at rest, 11 while hovered).
    QGraphicsBlurEffect *blur() const { return m_blur; }

    std::optional<QUrl> reviewURL() const;
    // Opacity a widget shows (1 without an opacity of its own).
    static double opacity(const QWidget *widget);

    void viewDidLoad();
    void showAcknowledgements();
    void supportButtonPressed(QPushButton *button);
    void updatePressed(QPushButton *button);
    void moreApps();
    void writeReview();
    void giveTipButtonPressed();
    void hoverEntered();
    void hoverExited(bool finished);

    // The copyright line without an Info value: "© <year>, <maker>".
    static QString fallbackCopyright();
    // "MAS", "iAS", "Stp" or "Web".
    static QString channelCode();

private:
    void handleUpdateAnswer(bool newerVersionAvailable);
    void setOpacity(QWidget *widget, double value);

    QPointer<QWidget> m_accessory;
    QPointer<QWidget> m_mouseOverView;
    QPointer<QLabel> m_appNameField;
    QPointer<QLabel> m_copyrightField;
    QPointer<QLabel> m_versionField;
    QPointer<TrackedImageView> m_iconView;
    QPointer<QLabel> m_iconImage;
    QPointer<QPushButton> m_updateButton;
    QPointer<QPushButton> m_moreAppsButton;
    QPointer<QPushButton> m_privPolBtn;
    QPointer<QPushButton> m_supportButton;
    QPointer<QPushButton> m_websiteButton;
    QPointer<QPushButton> m_writeReviewButton;
    QPointer<QPushButton> m_giveTipButton;
    QPointer<QPushButton> m_acknowledgementsButton;
    QPointer<QWidget> m_accessoryContainerView;
    QPointer<QWidget> m_defaultAccessoryView;
    QPointer<QLabel> m_hoverLabel;
    QPointer<QPushButton> m_hoverButton;
    QPointer<QGraphicsBlurEffect> m_blur;
    bool m_loaded = false;
};

// The one About window of the app.
class AboutWindowController : public QWidget
{
    Q_OBJECT
public:
    // Shows the About window, building it when none is open; with one open it
    // comes to the front and `accessoryViewController` is ignored.
    static void show(QWidget *accessoryViewController = nullptr);
    // The window now shown, if any.
    static AboutWindowController *sharedController();

    AboutWindowContentViewController *contentViewController() const { return m_content; }
    // Managed, full-screen auxiliary: the platform's behaviour value, kept for what can use it.
    int collectionBehavior() const { return m_collectionBehavior; }

    ~AboutWindowController() override;

    void windowWillClose();

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    explicit AboutWindowController(QWidget *accessory);

    QPointer<AboutWindowContentViewController> m_content;
    QPointer<QWidget> m_accessory;
    int m_collectionBehavior = 260;
    QPoint m_dragOffset;
};
