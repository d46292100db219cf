#pragma once

#include "libraries/updates/releasenotes/UpdateInfo.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QUrl>

#include <optional>

class WNPopover;

// The four kinds of row of the release-notes table. Each is filled after
// prepareForReuse(); labels show plain text only, so a note cannot bring in
// markup or links of its own.

class WNHeaderTableCellView : public QFrame
{
    Q_OBJECT
public:
    explicit WNHeaderTableCellView(QWidget *parent = nullptr);
    void prepareForReuse();
    QLabel *headerTextField() const { return m_header; }
    QLabel *subheaderTextField() const { return m_subheader; }

private:
    QLabel *m_header;
    QLabel *m_subheader;
};

class WNFooterTableCellView : public QFrame
{
    Q_OBJECT
public:
    explicit WNFooterTableCellView(QWidget *parent = nullptr);
    void prepareForReuse();
    QLabel *footerTextField() const { return m_footer; }
    QToolButton *linkButton() const { return m_linkButton; }
    const std::optional<QUrl> &footerLink() const { return m_footerLink; }
    // Enables the link button when there is a link and hides it when not.
    void setFooterLink(std::optional<QUrl> link);
    void openLink();

private:
    QLabel *m_footer;
    QToolButton *m_linkButton;
    std::optional<QUrl> m_footerLink;
};

class WNGroupTableCellView : public QFrame
{
    Q_OBJECT
public:
    explicit WNGroupTableCellView(QWidget *parent = nullptr);
    void prepareForReuse();
    // "Feature", "Improvement" or "Bugfix"; any other name changes nothing.
    void setup(const QString &group);
    QLabel *iconView() const { return m_icon; }
    QLabel *groupTextField() const { return m_title; }
    QColor iconTint() const { return m_tint; }

private:
    QLabel *m_icon;
    QLabel *m_title;
    QColor m_tint;
};

class WNChangeLineTableCellView : public QFrame
{
    Q_OBJECT
public:
    explicit WNChangeLineTableCellView(QWidget *parent = nullptr);
    ~WNChangeLineTableCellView() override;

    void prepareForReuse();
    void setup(const UpdateInfo::ChangeEntry &entry, bool isBeforeUpdate);
    // The more button's action.
    void showLink();

    QLabel *changeField() const { return m_change; }
    QToolButton *moreButton() const { return m_more; }
    QLabel *specialThanksField() const { return m_thanks; }
    QLabel *buildField() const { return m_build; }
    QLabel *emphasisIconView() const { return m_emphasisIcon; }
    QFrame *vertLine() const { return m_vertLine; }
    QColor lineColor() const { return m_lineColor; }
    WNPopover *popover() const;

private:
    void popoverWillClose(WNPopover *popover);

    QLabel *m_change;
    QToolButton *m_more;
    QLabel *m_thanks;
    QLabel *m_build;
    QLabel *m_emphasisIcon;
    QFrame *m_vertLine;
    QColor m_lineColor;
    std::optional<UpdateInfo::ChangeEntry> m_repChange;
    QPointer<WNPopover> m_popover;
};
