#pragma once

#include "libraries/updates/releasenotes/gui/WhatsNewWindowBaseContentViewController.h"

#include <QCheckBox>

// What's New: the release-notes table under a header naming the app, with a
// tip button (when the host takes tips), a review button (store builds only)
// and an always-show check box (only with the host's gate open).
class WhatsNewWindowContentViewController : public WhatsNewWindowBaseContentViewController
{
    Q_OBJECT
public:
    explicit WhatsNewWindowContentViewController(QWidget *parent = nullptr);

    QToolButton *tipButton() const { return m_tipButton; }
    QPushButton *reviewButton() const { return m_reviewButton; }
    QCheckBox *alwaysShowCheckbox() const { return m_alwaysShowCheckbox; }
    QLabel *whatsNewHeader() const { return m_whatsNewHeader; }

    void setup(const UpdateInfo &note) override;
    void giveTip();
    void writeReview();
    // Where writeReview() leads: the store's review page (a store build with
    // a store identifier) or the app's page in the Setapp client; none for
    // the web build.
    static std::optional<QUrl> reviewURL();

private:
    QToolButton *m_tipButton;
    QPushButton *m_reviewButton;
    QCheckBox *m_alwaysShowCheckbox;
    QLabel *m_whatsNewHeader;
};
