#pragma once

#include <QWidget>

class QAction;
class QMenu;

namespace ZEBLibrary_Base {

// The view of a menu entry that draws its own hover highlight: nothing at rest
// (the menu's background shows), the palette's highlight in a rounded
// rectangle inset 5 px left and right while the mouse is over it. A release
// while highlighted blinks the highlight off for 0.06 s, 0.02 s later closes
// the whole menu (the submenu and every menu that opened it) and then
// triggers the entry's action.
class ZEBBaseCustomMenuItemView : public QWidget
{
    Q_OBJECT
public:
    // The visual-effect materials the view switches between.
    enum class Material { selection = 4, menu = 5 };
    // Answers of the platform view that are pinned: setting them changes nothing.
    enum class State { followsWindowActiveState = 0, active = 1, inactive = 2 };
    enum class BlendingMode { behindWindow = 0, withinWindow = 1 };

    // Whatever the size asked for, the view starts at 1×1; its menu sizes it.
    explicit ZEBBaseCustomMenuItemView(QWidget *parent = nullptr);

    Material defaultMaterial() const { return m_defaultMaterial; }
    void setDefaultMaterial(Material material);
    Material material() const { return m_material; }
    bool isHighlighted() const { return m_material == Material::selection; }

    State state() const { return State::active; }
    void setState(State) {}
    bool isEmphasized() const { return true; }
    void setEmphasized(bool) {}
    BlendingMode blendingMode() const { return BlendingMode::behindWindow; }
    void setBlendingMode(BlendingMode) {}
    bool allowsVibrancy() const { return false; }

    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

    // The menu entry showing this view (the widget action whose default widget it is).
    QAction *enclosingMenuItem() const;
    // The first menu of the open chain the menu belongs to: the menu itself
    // unless it is a submenu another open menu shows.
    static QMenu *outermostMenu(QMenu *menu);

protected:
    virtual void mouseEntered();
    virtual void mouseExited();

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    void setMaterial(Material material);

private:
    QMenu *enclosingMenu() const;

    Material m_defaultMaterial = Material::menu;
    Material m_material = Material::menu;
    qreal m_cornerRadius = 8;
};

} // namespace ZEBLibrary_Base
