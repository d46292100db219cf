/*
 * Menu entries that carry their own callable. Each item connects its triggered signal to
 * callBlock, which runs the stored block and passes it the item. The factories build on the same
 * constructor, where a key equivalent is turned into a Qt shortcut once, and the addItem helpers
 * create an item parented to the menu and append it.
 */
#include "libraries/base/interface/ZEBMenuItem.h"

#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/interface/ZEBSubtitledMenuItemView.h"

#include <QMenu>

#include <cstdio>

namespace ZEBLibrary_Base {

namespace {

QKeySequence shortcutFor(const QString &keyEquivalent)
{
    // Longer text, such as "F5", is parsed by Qt as a complete key sequence.
    if (keyEquivalent.size() != 1)
        return keyEquivalent.isEmpty() ? QKeySequence() : QKeySequence(keyEquivalent);
    const QChar key = keyEquivalent.at(0);
    // "s" gives Ctrl+S and "S" gives Ctrl+Shift+S; a digit or sign is not an upper-case letter and
    // gets plain Ctrl.
    if (key.isLetter() && key.isUpper())
        return QKeySequence(QStringLiteral("Ctrl+Shift+") + key);
    return QKeySequence(QStringLiteral("Ctrl+") + key.toUpper());
}

} // namespace

ZEBMenuItem::ZEBMenuItem(const QString &title, Block action, const std::optional<QString> &keyEquivalent,
                         QObject *parent)
    : QWidgetAction(parent)
    , m_block(std::move(action))
    , m_keyEquivalent(keyEquivalent.value_or(QString()))
{
    setText(title);
    if (!m_keyEquivalent.isEmpty())
        setShortcut(shortcutFor(m_keyEquivalent));
    // Choosing the entry and pressing its shortcut both emit triggered, so they share this path.
    connect(this, &QAction::triggered, this, &ZEBMenuItem::callBlock);
}

ZEBMenuItem *ZEBMenuItem::withLocalizedStringKey(const QString &localizedStringKey, Block action, QObject *parent)
{
    return new ZEBMenuItem(String::localizedString(localizedStringKey), std::move(action), std::nullopt, parent);
}

ZEBMenuItem *ZEBMenuItem::subtitledMenuItem(const QString &title, const QString &subtitle,
                                            const std::optional<QPixmap> &image, const std::optional<QFont> &titleFont,
                                            const std::optional<QFont> &subtitleFont, Block action, QObject *parent)
{
    auto *item = withLocalizedStringKey(QString(), std::move(action), parent);
    // QWidgetAction takes ownership of its default widget, so the view needs no parent here.
    item->setDefaultWidget(new ZEBSubtitledMenuItemView(title, subtitle, image, titleFont, subtitleFont));
    return item;
}

void ZEBMenuItem::callBlock()
{
    if (!m_block) {
        const QByteArray line = QStringLiteral("NO BLOCK SET FOR THIS MENU ITEM %1\n").arg(description()).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        // Flushed at once, since standard output may be buffered when it is not a terminal.
        std::fflush(stdout);
        return;
    }
    // The block may replace itself (or drop the item's last block) while it runs.
    const Block block = m_block;
    block(this);
}

QString ZEBMenuItem::description() const
{
    return QStringLiteral("<ZEBLibrary_Base.ZEBMenuItem: 0x%1 %2>")
        .arg(quintptr(this), 0, 16)
        .arg(text());
}

} // namespace ZEBLibrary_Base

namespace NSMenu {

using ZEBLibrary_Base::ZEBMenuItem;

ZEBMenuItem *addItem(QMenu *menu, const QString &withTitle, ZEBMenuItem::Block action,
                     const std::optional<QString> &keyEquivalent)
{
    // Parented to the menu explicitly, because QMenu::addAction does not take ownership of an
    // existing action.
    auto *item = new ZEBMenuItem(withTitle, std::move(action), keyEquivalent, menu);
    menu->addAction(item);
    return item;
}

ZEBMenuItem *addItem(QMenu *menu, const WithLocalizedStringKey &withLocalizedStringKey, ZEBMenuItem::Block action)
{
    auto *item = ZEBMenuItem::withLocalizedStringKey(withLocalizedStringKey.key, std::move(action), menu);
    menu->addAction(item);
    return item;
}

} // namespace NSMenu
