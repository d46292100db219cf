#pragma once

#include "platform/cloud/ZEBCloudDatabase.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QMessageBox;

// One page of the onboarding: a picture, a title and a text; the end page adds
// links to the maker's pages and an entrance.
class ZEBSplashContentViewController : public QWidget
{
    Q_OBJECT
public:
    ZEBSplashContentViewController(const QString &identifier, int pageHeight, QWidget *parent = nullptr);

    QString sbIdentifier() const { return m_identifier; }
    QLabel *imageView() const { return m_imageView; }
    QLabel *titleField() const { return m_titleField; }
    QLabel *textField() const { return m_textField; }
    // The end page's entrance; nothing on the other pages.
    virtual void startAnimation() {}

protected:
    QLabel *m_imageView = nullptr;
    QLabel *m_titleField = nullptr;
    QLabel *m_textField = nullptr;

private:
    QString m_identifier;
};

class ZEBSplashEndContentViewController : public ZEBSplashContentViewController
{
    Q_OBJECT
public:
    ZEBSplashEndContentViewController(int pageHeight, QWidget *parent = nullptr);
    void startAnimation() override;
    // Everything but the picture hidden again, ready for the entrance.
    void reset();
    QList<QPushButton *> linkButtons() const { return m_linkButtons; }
    // Opacity of the title, text and link buttons (0 hidden, 1 shown).
    double textOpacity() const;
    double buttonsOpacity() const;

private:
    QList<QPushButton *> m_linkButtons;
    int m_run = 0;
};

// The onboarding window: pages that introduce the app on first launch, paged
// with buttons and the arrow keys, left with Continue (Return and Escape too).
// After Continue it offers to import a rules backup that a reset left behind.
class ZEBSplashScreenViewController : public QWidget
{
    Q_OBJECT
public:
    ~ZEBSplashScreenViewController() override;
    enum class Sequence { Pending, Available, Unavailable, NoAnswer };

    // How long the account check may take before the pages go on without it.
    static constexpr double accountStatusTimeoutSeconds = 1.0;
    static constexpr double pagingDurationSeconds = 0.3;
    static constexpr double backupOfferDelaySeconds = 0.5;

    // Shows the window, made on first use and kept until Continue.
    static bool showSplash();
    static bool isInstantiated();
    static ZEBSplashScreenViewController *shared();

    // Asks whether the user's record store can be used; the answer may come
    // at any time or never. By default the shared cloud controller's store.
    using AccountStatusSource = std::function<void(ZEBCloudDatabase::AccountStatusCompletion)>;
    static void setAccountStatusSource(AccountStatusSource source);

    // The page height for a screen whose usable height is `visibleHeight`.
    static int pageHeightForVisibleHeight(int visibleHeight);
    static QStringList pagesForSequence(Sequence sequence);

    Sequence sequence() const { return m_sequence; }
    QStringList pageIdentifiers() const { return m_pages; }
    int selectedIndex() const;
    ZEBSplashContentViewController *selectedPage() const;
    int pageHeight() const { return m_pageHeight; }

    QPushButton *prevBtn() const { return m_prevBtn; }
    QPushButton *nextBtn() const { return m_nextBtn; }
    QPushButton *continueButton() const { return m_continueButton; }

    void next();
    void previous();
    void doContinue();
    void showiCloudSettings();
    void showPrivacyPolicy();

    // The rules backup check that follows Continue.
    static void offerBackupImport();
    // The alert of the backup offer while it is up.
    static QMessageBox *backupAlert();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    ZEBSplashScreenViewController();

    void viewWillAppear();
    void installSequence(Sequence sequence);
    ZEBSplashContentViewController *pageForIdentifier(const QString &identifier);
    void showPageAt(int index, bool animated);
    void updateButtons();
    void rebuildPages();

    QStackedWidget *m_stack = nullptr;
    QPushButton *m_prevBtn = nullptr;
    QPushButton *m_nextBtn = nullptr;
    QPushButton *m_continueButton = nullptr;
    QPushButton *m_privacyPolicyButton = nullptr;
    QFrame *m_privacyPolicySeparatorBox = nullptr;
    QHash<QString, QPointer<ZEBSplashContentViewController>> m_cache;
    QStringList m_pages;
    int m_index = 0;
    int m_pageHeight = 600;
    Sequence m_sequence = Sequence::Pending;
    bool m_paging = false;
    bool m_cacheStale = false;
};
