#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;

// The help panel itself: a title, a text, an optional link button and an
// optional contact button, shown as a transient popup next to a control.
class _ZEBHelpPopupViewController : public QFrame
{
    Q_OBJECT
public:
    _ZEBHelpPopupViewController(const QString &title, const QString &text);
    ~_ZEBHelpPopupViewController() override;

    QString titleString() const { return m_titleString; }
    QString textString() const { return m_textString; }
    QWidget *referenceView() const { return m_referenceView; }
    bool showsContactButton() const { return m_showsContactButton; }

    QLabel *titleField() const { return m_titleField; }
    QLabel *textField() const { return m_textField; }
    QPushButton *linkButton() const { return m_linkButton; }
    QPushButton *contactButton() const { return m_contactButton; }

    // The contact menu, made anew each time (the caller owns it).
    QMenu *makeAdvancedHelpMenu();
    void linkButtonPressed();

private:
    friend class ZEBHelpPopup;
    void hideEvent(QHideEvent *event) override;
    void popoverDidClose();

    QString m_titleString;
    QString m_textString;
    std::function<void()> m_closingHandler;
    std::function<void()> m_linkButtonHandler;
    QPointer<QWidget> m_referenceView;
    bool m_showsContactButton = false;
    bool m_closed = false;
    QLabel *m_titleField = nullptr;
    QLabel *m_textField = nullptr;
    QPushButton *m_linkButton = nullptr;
    QPushButton *m_contactButton = nullptr;
};

// Short help next to a control. At most one popup is remembered at a time;
// showing another forgets the earlier one without closing it (it closes on
// the next click outside it, as every popup does).
class ZEBHelpPopup
{
public:
    ZEBHelpPopup() = delete;

    // `edge`: 0 left of the control, 1 below it, 2 right of it, 3 above it.
    // A missing control, both texts empty, or a link button without a title,
    // an action or the contact button is a programming error that stops.
    static void showHelp(const QString &title, const QString &helpText, QWidget *uiElement, int edge,
                         bool showsContactButton, bool showsLinkButton, const QString &linkButtonTitle,
                         std::function<void()> linkButtonAction, std::function<void()> closingHandler);
    static bool isShowing();
    static bool isShowingAtView(const QWidget *view);
    static void closePopover();

    // The popup on screen, or nullptr (tests).
    static _ZEBHelpPopupViewController *currentController();

    // The product's page on the social network that the contact menu opens.
    static QUrl socialPageURL();
    // The support mail the contact menu opens.
    static QUrl supportMailURL();
};
