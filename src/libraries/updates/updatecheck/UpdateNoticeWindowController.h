#pragma once

#include "libraries/updates/releasenotes/AvailableVersion.h"
#include "libraries/updates/releasenotes/gui/WhatsNewWindowBaseContentViewController.h"

#include <QCheckBox>
#include <QPointer>
#include <QWidget>

// The content of the update notice: names the app and both versions, shows
// the newest version's release notes, and offers Download and Ask Later
// (Ignore This Version while Option alone is held).
class UpdateNoticeContentViewController : public WhatsNewWindowBaseContentViewController
{
    Q_OBJECT
public:
    explicit UpdateNoticeContentViewController(QWidget *parent = nullptr);

    QPushButton *askLaterButton() const { return m_askLaterButton; }
    QPushButton *downloadButton() const { return m_downloadButton; }
    QCheckBox *checkCheckbox() const { return m_checkCheckbox; }
    QLabel *subheadlineField() const { return m_subheadlineField; }
    const AvailableVersions &availableVersions() const { return m_availableVersions; }
    void setAvailableVersions(const AvailableVersions &versions) { m_availableVersions = versions; }
    quint64 fileSize() const { return m_fileSize; }
    void setFileSize(quint64 size) { m_fileSize = size; }

    // The notes always describe a version that is not installed yet.
    bool isBeforeUpdate() const override { return true; }
    void setIsBeforeUpdate(bool) override {}

    void askLater();
    void downloadUpdate();
    // A change of the modifier keys.
    void flagsChanged();

protected:
    void viewWillAppear() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_headline;
    QLabel *m_subheadlineField;
    QPushButton *m_askLaterButton;
    QPushButton *m_downloadButton;
    QCheckBox *m_checkCheckbox;
    AvailableVersions m_availableVersions;
    quint64 m_fileSize = 0;
};

// The small window that says a newer version is available. At most one
// exists; it is made on the first show and goes when it is closed. It has no
// title-bar buttons and comes to the front without taking the focus from
// another application.
class UpdateNoticeWindowController : public QWidget
{
    Q_OBJECT
public:
    // Takes a non-empty list (newest first); an empty one shows nothing.
    static void show(const AvailableVersions &versions, quint64 fileSize);
    static UpdateNoticeWindowController *shared();

    UpdateNoticeContentViewController *contentViewController() const { return m_content; }

    // The window's collection behaviour (join all spaces, managed,
    // full-screen auxiliary), kept for window managers that understand it.
    static constexpr int collectionBehavior = 261;
    // Window height for a screen's visible height: min(410, two thirds).
    static int windowHeight(int visibleScreenHeight);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    UpdateNoticeWindowController();
    void windowDidLoad();
    void windowWillClose();

    UpdateNoticeContentViewController *m_content;
};
