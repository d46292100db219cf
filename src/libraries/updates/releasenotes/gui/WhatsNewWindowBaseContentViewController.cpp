/*
 * Lays out one release note as a column of row cells and lets the user switch to the note of
 * another version. setup() stores the note, turns it into a list of row keys and rebuilds the
 * table, in which makeCell() translates each key back into a filled cell. The keys are the only
 * link between the two halves, so rowKeys() and makeCell() have to agree on their form. Picking a
 * version from the menu starts a load, and its answer comes back through the same setup().
 * Callbacks that can outlive the widget hold it through a QPointer.
 */
#include "libraries/updates/releasenotes/gui/WhatsNewWindowBaseContentViewController.h"

#include "libraries/base/ZEBShownText.h"
#include "libraries/base/interface/ZEBMenuItem.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/releasenotes/gui/WNLinks.h"
#include "libraries/updates/releasenotes/gui/WNResources.h"
#include "libraries/updates/releasenotes/gui/WNTableCellViews.h"
#include "libraries/base/interface/ZEBSymbols.h"

#include <QApplication>
#include <QShowEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QStyle>

WhatsNewWindowBaseContentViewController::WhatsNewWindowBaseContentViewController(QWidget *parent)
    : QWidget(parent)
{
    m_sceneLayout = new QVBoxLayout(this);
    m_versionBar = new QHBoxLayout;
    m_appIconView = new QLabel(this);
    m_appIconView->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    m_versionField = new QLabel(this);
    m_versionField->setTextFormat(Qt::PlainText);
    m_readBlogButton = new QToolButton(this);
    m_readBlogButton->setToolTip(WNResources.text(QStringLiteral("WhatsNew_ReadBlog")));
    ZEBSymbols::apply(m_readBlogButton, QStringLiteral("link"));
    m_versionButton = new QPushButton(WNResources.text(QStringLiteral("WhatsNew_OtherVersions")), this);
    m_versionBar->addWidget(m_appIconView);
    m_versionBar->addWidget(m_versionField, 1);
    m_versionBar->addWidget(m_readBlogButton);
    m_versionBar->addWidget(m_versionButton);
    m_sceneLayout->addLayout(m_versionBar);

    // The table: a spinner for loading and a scroll area of row cells.
    m_tableContainerView = new QWidget(this);
    auto *containerLayout = new QVBoxLayout(m_tableContainerView);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    m_loadingIndicator = new QProgressBar(m_tableContainerView);
    // A range of 0 to 0 makes the bar a busy indicator that shows no percentage.
    m_loadingIndicator->setRange(0, 0);
    m_loadingIndicator->setTextVisible(false);
    m_loadingIndicator->setFormat(WNResources.text(QStringLiteral("WhatsNew_Loading")));
    m_loadingIndicator->hide();
    m_tableView = new QScrollArea(m_tableContainerView);
    m_tableView->setWidgetResizable(true);
    m_tableView->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget() below hands it over to the scroll area.
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setSpacing(4);
    // This stretch stays the last item of the layout for good and pushes the rows to the top.
    // reloadTable() relies on it being there.
    m_rowsLayout->addStretch(1);
    m_tableView->setWidget(m_rows);
    containerLayout->addWidget(m_loadingIndicator, 0, Qt::AlignCenter);
    containerLayout->addWidget(m_tableView, 1);
    m_sceneLayout->addWidget(m_tableContainerView, 1);

    connect(m_readBlogButton, &QToolButton::clicked, this, &WhatsNewWindowBaseContentViewController::openBlogPost);
    connect(m_versionButton, &QPushButton::clicked, this, [this] { showVersions(m_versionButton); });
}

void WhatsNewWindowBaseContentViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. They do not count as a new appearance.
    if (!event->spontaneous())
        viewWillAppear();
}

// The order in which keys are added is the order on screen. A note with a headline, two features,
// one fix and a footer gives HDL, GRP_FT, FT_0, FT_1, GRP_FX, FX_0, FTL.
QStringList WhatsNewWindowBaseContentViewController::rowKeys(const UpdateInfo &note)
{
    QStringList keys;
    const QString headline = note.localizedHeadlineString().value_or(QString());
    const QString subheadline = note.localizedSubheadlineString().value_or(QString());
    if (!headline.isEmpty() || !subheadline.isEmpty())
        keys.append(QStringLiteral("HDL"));
    const auto addGroup = [&keys](const std::optional<QList<UpdateInfo::ChangeEntry>> &list, const QString &group,
                                  const QString &prefix) {
        // A missing list and an empty one are treated alike, so no group title stands without
        // changes below it.
        if (!list || list->isEmpty())
            return;
        keys.append(group);
        for (qsizetype i = 0; i < list->size(); ++i)
            keys.append(prefix + QString::number(i));
    };
    addGroup(note.features, QStringLiteral("GRP_FT"), QStringLiteral("FT_"));
    addGroup(note.improvements, QStringLiteral("GRP_IMP"), QStringLiteral("IMP_"));
    addGroup(note.bugfixes, QStringLiteral("GRP_FX"), QStringLiteral("FX_"));
    if (!note.localizedFooterString().value_or(QString()).isEmpty())
        keys.append(QStringLiteral("FTL"));
    return keys;
}

bool WhatsNewWindowBaseContentViewController::isGroupRow(const QString &key)
{
    return key == QLatin1String("GRP_FT") || key == QLatin1String("GRP_IMP") || key == QLatin1String("GRP_FX");
}

void WhatsNewWindowBaseContentViewController::setup(const UpdateInfo &note)
{
    // The note is stored before the table is rebuilt because makeCell() reads its texts from here,
    // not from the argument.
    m_currentlyDisplayedVersion = note;
    const bool blog = note.blogURL.has_value() && WNLinks::opensWithSystem(*note.blogURL);
    m_readBlogButton->setEnabled(blog);
    m_readBlogButton->setHidden(!blog);
    m_tblLayout = rowKeys(note);
    reloadTable();
}

// The cell is returned without a parent; the caller has to put it into a layout or delete it.
// Without a current note no key yields a cell.
QWidget *WhatsNewWindowBaseContentViewController::makeCell(const QString &key)
{
    if (!m_currentlyDisplayedVersion)
        return nullptr;
    const UpdateInfo &note = *m_currentlyDisplayedVersion;
    if (key == QLatin1String("HDL")) {
        auto *cell = new WNHeaderTableCellView;
        cell->prepareForReuse();
        // The feed's texts come from a server: they show as they read.
        cell->headerTextField()->setText(ZEBShownText::name(note.localizedHeadlineString().value_or(QString())));
        cell->subheaderTextField()->setText(ZEBShownText::text(note.localizedSubheadlineString().value_or(QString())));
        return cell;
    }
    if (key == QLatin1String("FTL")) {
        auto *cell = new WNFooterTableCellView;
        cell->prepareForReuse();
        cell->footerTextField()->setText(ZEBShownText::text(note.localizedFooterString().value_or(QString())));
        cell->setFooterLink(note.footerLink);
        return cell;
    }
    if (isGroupRow(key)) {
        auto *cell = new WNGroupTableCellView;
        cell->prepareForReuse();
        cell->setup(key == QLatin1String("GRP_FT")    ? QStringLiteral("Feature")
                    : key == QLatin1String("GRP_IMP") ? QStringLiteral("Improvement")
                                                      : QStringLiteral("Bugfix"));
        return cell;
    }
    // Points into the stored note to avoid copying its lists, so it must not be kept beyond this
    // call.
    const std::optional<QList<UpdateInfo::ChangeEntry>> *list = nullptr;
    QString prefix;
    if (key.contains(QLatin1String("FT_"))) {
        list = &note.features;
        prefix = QStringLiteral("FT_");
    } else if (key.contains(QLatin1String("IMP_"))) {
        list = &note.improvements;
        prefix = QStringLiteral("IMP_");
    } else if (key.contains(QLatin1String("FX_"))) {
        list = &note.bugfixes;
        prefix = QStringLiteral("FX_");
    } else {
        return nullptr;
    }
    // The decimal number right after the first occurrence of the prefix.
    static const QRegularExpression digits(QStringLiteral("^\\d+"));
    // For "FT_12" the prefix is found at 0 and is 3 characters long, which leaves "12" and gives
    // index 12.
    const QString rest = key.mid(key.indexOf(prefix) + prefix.size());
    const QRegularExpressionMatch match = digits.match(rest);
    bool ok = false;
    const qsizetype index = match.hasMatch() ? match.captured().toLongLong(&ok) : -1;
    // ok stays false when no digits follow the prefix and becomes false when the number is too
    // large for a long long. Missing lists and indexes past the end are turned away here too,
    // before at() is reached.
    if (!ok || !*list || index < 0 || index >= (*list)->size())
        return nullptr;
    auto *cell = new WNChangeLineTableCellView;
    cell->prepareForReuse();
    // isBeforeUpdate() is virtual, so a subclass can decide whether in-app links get a button.
    cell->setup((*list)->at(index), isBeforeUpdate());
    return cell;
}

void WhatsNewWindowBaseContentViewController::reloadTable()
{
    // Takes rows from the front until only the closing stretch is left.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem *item = m_rowsLayout->takeAt(0);
        if (QWidget *w = item->widget()) {
            // Deletion is put off until control is back in the event loop, so a cell whose own
            // click handler led here is not destroyed under it. Hiding it first keeps the old row
            // from showing beside the new ones meanwhile.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    int at = 0;
    for (const QString &key : std::as_const(m_tblLayout)) {
        // A key without a cell is skipped and does not advance the position, so the rows stay in
        // order above the stretch. cells() can then hold fewer entries than numberOfRows()
        // reports.
        if (QWidget *cell = makeCell(key)) {
            cell->setProperty("rowKey", key);
            m_rowsLayout->insertWidget(at++, cell);
            cell->show();
        }
    }
}

QList<QWidget *> WhatsNewWindowBaseContentViewController::cells() const
{
    QList<QWidget *> out;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        // The closing stretch has no widget and is left out by this test.
        if (QWidget *w = m_rowsLayout->itemAt(i)->widget())
            out.append(w);
    }
    return out;
}

void WhatsNewWindowBaseContentViewController::openBlogPost()
{
    if (m_currentlyDisplayedVersion && m_currentlyDisplayedVersion->blogURL)
        WNLinks::openWithSystem(*m_currentlyDisplayedVersion->blogURL);
}

void WhatsNewWindowBaseContentViewController::showVersions(QWidget *button)
{
    QList<QPair<QString, QString>> entries; // title, version
    const QString lowest = m_lowestVersionToAllowForSelection.value_or(QString());
    for (const AvailableVersion &v : UpdateManager::availableVersions()) {
        // The title joins version and build, as in "2.1 (210)"; the bare version is carried along
        // because loading and the check mark need it alone.
        entries.append({v.version + QStringLiteral(" (") + v.build + u')', v.version});
        // Stops after the lowest version has been added, so that one can still be picked. With
        // 3.0, 2.5, 2.0 in the list and 2.5 as the lowest, the menu offers 3.0 and 2.5. If the
        // lowest is not in the list, every version is offered.
        if (!lowest.isEmpty() && v.version == lowest)
            break;
    }
    if (m_versionsMenu)
        m_versionsMenu->deleteLater();
    auto *menu = new QMenu(QStringLiteral("VersionsMenu"), this);
    // The menu outlives its closing, so versionsMenu() can still return it. It goes with the next
    // showVersions() or with this widget, its parent.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    m_versionsMenu = menu;
    const QString onShow = m_currentlyDisplayedVersion ? m_currentlyDisplayedVersion->version : QString();
    QPointer<WhatsNewWindowBaseContentViewController> weak(this);
    for (const auto &[title, version] : entries) {
        auto *item = ZEBLibrary_Base::ZEBMenuItem::withLocalizedStringKey(
            title, [weak, version = version](ZEBLibrary_Base::ZEBMenuItem *) {
                if (weak)
                    weak->loadPickedVersion(version);
            },
            menu);
        menu->addAction(item);
        item->setCheckable(true);
        item->setChecked(m_currentlyDisplayedVersion && version == onShow);
    }
    // With a null button the menu is built but not popped up. popup() returns at once, so the pick
    // arrives later through the item's action.
    if (button)
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
}

void WhatsNewWindowBaseContentViewController::loadPickedVersion(const QString &version)
{
    m_loadingIndicator->show();
    m_tableView->hide();
    QPointer<WhatsNewWindowBaseContentViewController> weak(this);
    UpdateManager::loadVersionInfo(version, std::nullopt, false, [weak](std::optional<QList<UpdateInfo>> notes) {
        // The answer may come after this widget has been destroyed.
        if (!weak)
            return;
        // The table comes back before the result is examined. After a failed or empty answer the
        // previous note and version line are therefore on show again.
        weak->m_tableView->show();
        weak->m_loadingIndicator->hide();
        if (!notes || notes->isEmpty())
            return;
        const UpdateInfo note = notes->first();
        // setup() is virtual, so a subclass updates its own parts as well. The version line and
        // its tooltip are not part of this class's setup() and are set separately below.
        weak->setup(note);
        weak->m_versionField->setText(WNVersionTexts::versionLine(note.version, note.build));
        weak->m_versionField->setToolTip(WNVersionTexts::versionDateTooltip(note.releaseDate));
    });
}
