#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class ZEBLayoutConstraint;
using ZEBLayoutConstraintPtr = std::shared_ptr<ZEBLayoutConstraint>;

// One relation between two widgets' edges: firstItem.firstAttribute =
// secondItem.secondAttribute + constant. Qt has no constraint solver, so an
// active constraint is kept by the widget that holds it (the container) and
// only edge pins of a widget to an ancestor lay anything out: an active set
// of pins keeps the pinned edges at the container's edges plus the constants,
// i.e. at container->rect().adjusted(leading, top, trailing, bottom).
class ZEBLayoutConstraint : public std::enable_shared_from_this<ZEBLayoutConstraint>
{
public:
    enum class Attribute { leading, top, trailing, bottom, width, height };

    static ZEBLayoutConstraintPtr make(QWidget *firstItem, Attribute firstAttribute, QWidget *secondItem,
                                       Attribute secondAttribute, double constant);

    // Four new inactive constraints, in this order: view's leading = container's
    // leading + leadingConstant, top, trailing, bottom, identified "zeb_leading",
    // "zeb_top", "zeb_trailing", "zeb_bottom". The constants are used as they
    // are: an inset on the trailing or bottom edge is negative.
    static QList<ZEBLayoutConstraintPtr> fittingConstraintsBetween(QWidget *view, QWidget *superview,
                                                                   double leadingConstant, double topConstant,
                                                                   double trailingConstant, double bottomConstant);
    static void activate(const QList<ZEBLayoutConstraintPtr> &constraints);
    static void deactivate(const QList<ZEBLayoutConstraintPtr> &constraints);

    ZEBLayoutConstraintPtr withPriority(float priority);
    ZEBLayoutConstraintPtr withPriority(std::optional<float> priority, std::optional<QString> identifier);

    QWidget *firstItem() const { return m_firstItem; }
    QWidget *secondItem() const { return m_secondItem; }
    Attribute firstAttribute() const { return m_firstAttribute; }
    Attribute secondAttribute() const { return m_secondAttribute; }
    double constant() const { return m_constant; }
    void setConstant(double constant);
    float priority() const { return m_priority; }
    void setPriority(float priority) { m_priority = priority; }
    const QString &identifier() const { return m_identifier; }
    void setIdentifier(const QString &identifier) { m_identifier = identifier; }

    bool isActive() const { return m_active; }
    // Activating hands the constraint to its container (the second item when it
    // is an ancestor of the first, else the first item's parent).
    void setActive(bool active);

    // The active constraints a widget holds, in the order they were added.
    static QList<ZEBLayoutConstraintPtr> constraints(const QWidget *widget);
    // Applies the active pins of `child` now (also done on every resize of its
    // container).
    static void layOut(QWidget *child);

private:
    ZEBLayoutConstraint() = default;
    QWidget *holder() const;

    QPointer<QWidget> m_firstItem;
    QPointer<QWidget> m_secondItem;
    bool m_secondItemWasSet = false;
    Attribute m_firstAttribute = Attribute::leading;
    Attribute m_secondAttribute = Attribute::leading;
    double m_constant = 0;
    float m_priority = 1000;
    QString m_identifier;
    bool m_active = false;
    QPointer<QWidget> m_holder;
};

namespace NSView {

// The first constraint with `identifier` held by `view`, else by its children
// depth first. With `attachedTo`, only a constraint whose first or second item
// is that widget counts.
ZEBLayoutConstraintPtr constraint(const QWidget *view, const QString &identifier,
                                  const QWidget *attachedTo = nullptr);

// Rocks the view about its centre by ±intensity×240/(180π) rad, 0.07 s a leg,
// there and back `repeatCount` times. A new shake replaces a running one.
void animateShake(QWidget *view, double intensity, float repeatCount);
// Grows the view to twice its size about its centre and back once (0.21 s a leg).
void animateEnlarge(QWidget *view);

} // namespace NSView
