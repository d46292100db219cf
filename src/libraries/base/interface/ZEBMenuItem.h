#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidgetAction>

#include <functional>
#include <optional>

class QMenu;

namespace ZEBLibrary_Base {

class ZEBSubtitledMenuItemView;

// A menu entry that runs its own block when chosen, so a menu needs no
// separate receiver per entry. The item owns its block. As a widget action it
// can also show a custom view (subtitledMenuItem).
class ZEBMenuItem : public QWidgetAction
{
    Q_OBJECT
public:
    using Block = std::function<void(ZEBMenuItem *item)>;

    // An absent key equivalent is the empty one. A one-letter key equivalent
    // becomes Ctrl+letter (Ctrl+Shift+letter for a capital).
    ZEBMenuItem(const QString &title, Block action, const std::optional<QString> &keyEquivalent = std::nullopt,
                QObject *parent = nullptr);
    // The title is the key's text in the program's string tables (the key
    // itself when the tables lack it); no key equivalent.
    static ZEBMenuItem *withLocalizedStringKey(const QString &localizedStringKey, Block action,
                                               QObject *parent = nullptr);

    // An item whose view shows an image, a title and a smaller subtitle; the
    // item's own title is empty.
    static ZEBMenuItem *subtitledMenuItem(const QString &title, const QString &subtitle,
                                          const std::optional<QPixmap> &image, const std::optional<QFont> &titleFont,
                                          const std::optional<QFont> &subtitleFont, Block action,
                                          QObject *parent = nullptr);

    const Block &block() const { return m_block; }
    void setBlock(Block block) { m_block = std::move(block); }
    const QString &keyEquivalent() const { return m_keyEquivalent; }

    // What choosing the item does: runs the block with the item, or, without
    // one, writes "NO BLOCK SET FOR THIS MENU ITEM " and description() to
    // standard output.
    void callBlock();

    // "<ZEBLibrary_Base.ZEBMenuItem: 0x<address> <title>>"
    QString description() const;

private:
    Block m_block;
    QString m_keyEquivalent;
};

} // namespace ZEBLibrary_Base

namespace NSMenu {

// Marks the text passed to addItem as a key for the string tables.
struct WithLocalizedStringKey {
    QString key;
};

// Append a new item at the end of the menu and return it (the menu owns it).
ZEBLibrary_Base::ZEBMenuItem *addItem(QMenu *menu, const QString &withTitle, ZEBLibrary_Base::ZEBMenuItem::Block action,
                                      const std::optional<QString> &keyEquivalent = std::nullopt);
ZEBLibrary_Base::ZEBMenuItem *addItem(QMenu *menu, const WithLocalizedStringKey &withLocalizedStringKey,
                                      ZEBLibrary_Base::ZEBMenuItem::Block action);

} // namespace NSMenu
