#pragma once

#include "platform/dispatch/ZEBDispatch.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPropertyAnimation;
class QVariantAnimation;
class QFrame;
class QToolButton;
class ZEBBackgroundProgressView;
class ZEBDownload;
class ZEBLocalDownload;
class ZEBRegisteredDevice;

// One row of a download list: the file icon, name and status line over the
// progress bar, the Mac the link came from (while the pointer is over the
// row), and up to three buttons. The row follows its download through
// signals, which it drops when the list reuses it for another download.
class ZEBBaseDownloadTableCellView : public QWidget
{
    Q_OBJECT
public:
    using ThirdButtonAction = std::function<void(const std::shared_ptr<ZEBDownload> &download)>;
    using EngineList = std::function<std::vector<std::shared_ptr<ZEBLocalDownload>>()>;

    static constexpr int rowHeight = 57;

    explicit ZEBBaseDownloadTableCellView(QWidget *parent = nullptr);
    ~ZEBBaseDownloadTableCellView() override;

    std::shared_ptr<ZEBDownload> representedDownload() const { return m_download; }
    void setRepresentedDownload(const std::shared_ptr<ZEBDownload> &download) { m_download = download; }

    // Starts following the represented download; without one the program stops.
    void setupObservers();
    void clearObservers();
    virtual void prepareForReuse();

    // Makes the file-type icon off the main thread; an icon that arrives after
    // the row moved on to another download is dropped.
    void loadFileIcon();

    void setThirdButtonActionBlock(ThirdButtonAction block) { m_thirdButtonActionBlock = std::move(block); }
    // The row's own "mouse entered/exited" (hover look).
    void mouseEntered();
    void mouseExited();
    bool isHovered() const { return m_hovered; }

    void firstButtonAction();
    void secondButtonAction();
    void thirdButtonAction();

    // 0.9 on dark palettes, else 0.6.
    double effectiveStandardButtonAlphaValue() const;

    QLabel *iconView() const { return m_iconView; }
    QLabel *titleField() const { return m_titleField; }
    QLabel *subtitleField() const { return m_subtitleField; }
    ZEBBackgroundProgressView *progView() const { return m_progView; }
    QToolButton *firstButton() const { return m_firstButton; }
    QToolButton *secondButton() const { return m_secondButton; }
    QToolButton *thirdButton() const { return m_thirdButton; }
    QLabel *addedFromIconView() const { return m_addedFromIconView; }
    bool secondButtonShown() const { return m_secondShown; }

    // Where the buttons' Option sets come from: this Mac's engine list.
    static void setEngineListForTesting(EngineList list);

signals:
    // A Control-click on the third button: the list opens the row's menu.
    void contextMenuRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

    // Rows of the unassigned list give the first button their own look and action.
    virtual void styleFirstButton();
    virtual void firstButtonClicked() { firstButtonAction(); }

private:
    void downloadStateChanged();
    void updateSenderName();
    // With `animated`, a second button that appears or goes slides and fades.
    void applyButtonRules(bool animated = false);
    QPoint secondButtonPosition(bool shown) const;
    void slideSecondButton();
    void stopSecondButtonSlide();
    // Ends the hover look at once.
    void resetHover();
    void layoutSubviews();
    void setSecondButtonLook(bool retry);
    void updateProgress();

    std::shared_ptr<ZEBDownload> m_download;
    std::shared_ptr<ZEBRegisteredDevice> m_sender;
    QList<QMetaObject::Connection> m_connections;
    ThirdButtonAction m_thirdButtonActionBlock;
    static constexpr int kButtonSize = 18;
    // Space after the texts; more while the pointer is over the row, for the sender icon.
    static constexpr int kTrailing = 8;
    static constexpr int kHoverTrailing = 53;

    struct LayoutKey {
        int width = -1;
        int height = -1;
        bool second = false;
        int trailing = -1;
        bool operator==(const LayoutKey &) const = default;
    };
    LayoutKey m_laidOutFor;
    quint64 m_iconToken = 0;
    bool m_hovered = false;
    int m_trailing = kTrailing;
    QPointer<QVariantAnimation> m_trailingAnimation;
    ZEBDispatchToken m_hoverEnd;
    QPointer<QPropertyAnimation> m_secondSlide;
    ZEBDispatchToken m_secondSlideEnd;
    bool m_secondShown = false;

    QLabel *m_iconView;
    QLabel *m_titleField;
    QLabel *m_subtitleField;
    ZEBBackgroundProgressView *m_progView;
    QToolButton *m_firstButton;
    QToolButton *m_secondButton;
    QToolButton *m_thirdButton;
    QLabel *m_addedFromIconView;
    QFrame *m_verticalLine;
};
