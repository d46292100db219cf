/*
 * Pins widgets to the edges of their ancestors without a constraint solver. Activating a
 * constraint stores it in a small host object, a direct child of the widget that holds it, and
 * lays out the constrained child at once. From then on the host's event filter repeats the layout
 * when its widget is resized or shown. Layout walks up from the child through its ancestors,
 * gathers the matching pins from their hosts and sets one geometry. The host's list, the active
 * flag and the holder pointer have to change together, which setActive does.
 */
#include "libraries/base/interface/ZEBLayoutConstraint.h"

#include <QEvent>

#include <cmath>

namespace {

// Keeps the active constraints a widget holds and re-applies its children's
// pins whenever it changes size.
class ZEBConstraintHost : public QObject
{
public:
    // The widget is also the QObject parent, so the host and its references to constraints go away
    // with it.
    explicit ZEBConstraintHost(QWidget *widget) : QObject(widget), m_widget(widget)
    {
        setObjectName(QStringLiteral("zeb_constraint_host"));
        widget->installEventFilter(this);
    }

    static ZEBConstraintHost *of(const QWidget *widget, bool create)
    {
        // The class has no Q_OBJECT of its own, so the object name is what identifies the host.
        // Searching direct children only keeps a nested widget's host from being taken for this
        // one's.
        auto *host = widget->findChild<ZEBConstraintHost *>(QStringLiteral("zeb_constraint_host"),
                                                            Qt::FindDirectChildrenOnly);
        // Adding the host changes the widget's children, hence the const_cast; callers that only
        // look pass false and leave the widget as it was.
        if (!host && create)
            host = new ZEBConstraintHost(const_cast<QWidget *>(widget));
        return host;
    }

    QList<ZEBLayoutConstraintPtr> list;

    void layOutPinnedChildren()
    {
        // Gathers distinct children first, so a child with four pins is laid out once, and the
        // loop over the list is over before geometry changes can run other code that edits it.
        QList<QWidget *> children;
        for (const auto &constraint : std::as_const(list)) {
            QWidget *child = constraint->firstItem();
            if (child && !children.contains(child))
                children.append(child);
        }
        for (QWidget *child : children)
            ZEBLayoutConstraint::layOut(child);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends the resize event after the new size is set, so the layout already sees it.
        // Returning false lets the widget handle the event too.
        if (watched == m_widget && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            layOutPinnedChildren();
        return false;
    }

private:
    QWidget *m_widget;
};

bool isEdge(ZEBLayoutConstraint::Attribute attribute)
{
    using A = ZEBLayoutConstraint::Attribute;
    return attribute == A::leading || attribute == A::top || attribute == A::trailing || attribute == A::bottom;
}

bool isAncestor(const QWidget *ancestor, const QWidget *widget)
{
    // Starts at the parent, so a widget does not count as its own ancestor.
    for (const QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}

} // namespace

ZEBLayoutConstraintPtr ZEBLayoutConstraint::make(QWidget *firstItem, Attribute firstAttribute, QWidget *secondItem,
                                                 Attribute secondAttribute, double constant)
{
    ZEBLayoutConstraintPtr constraint(new ZEBLayoutConstraint);
    constraint->m_firstItem = firstItem;
    constraint->m_firstAttribute = firstAttribute;
    constraint->m_secondItem = secondItem;
    // The QPointer turns null when its widget is destroyed; this flag tells that case from a
    // constraint made without a second item, which must survive the pruning in setActive.
    constraint->m_secondItemWasSet = secondItem != nullptr;
    constraint->m_secondAttribute = secondAttribute;
    constraint->m_constant = constant;
    return constraint;
}

QList<ZEBLayoutConstraintPtr> ZEBLayoutConstraint::fittingConstraintsBetween(QWidget *view, QWidget *superview,
                                                                             double leadingConstant,
                                                                             double topConstant,
                                                                             double trailingConstant,
                                                                             double bottomConstant)
{
    auto pin = [&](Attribute attribute, double constant, const char *identifier) {
        auto constraint = make(view, attribute, superview, attribute, constant);
        constraint->setIdentifier(QString::fromLatin1(identifier));
        return constraint;
    };
    return {pin(Attribute::leading, leadingConstant, "zeb_leading"), pin(Attribute::top, topConstant, "zeb_top"),
            pin(Attribute::trailing, trailingConstant, "zeb_trailing"),
            pin(Attribute::bottom, bottomConstant, "zeb_bottom")};
}

void ZEBLayoutConstraint::activate(const QList<ZEBLayoutConstraintPtr> &constraints)
{
    for (const auto &constraint : constraints)
        constraint->setActive(true);
}

void ZEBLayoutConstraint::deactivate(const QList<ZEBLayoutConstraintPtr> &constraints)
{
    for (const auto &constraint : constraints)
        constraint->setActive(false);
}

ZEBLayoutConstraintPtr ZEBLayoutConstraint::withPriority(float priority)
{
    m_priority = priority;
    // shared_from_this needs an existing shared_ptr owner, which make() provides; returning it
    // lets calls be chained.
    return shared_from_this();
}

ZEBLayoutConstraintPtr ZEBLayoutConstraint::withPriority(std::optional<float> priority,
                                                         std::optional<QString> identifier)
{
    if (priority)
        m_priority = *priority;
    if (identifier)
        m_identifier = *identifier;
    return shared_from_this();
}

void ZEBLayoutConstraint::setConstant(double constant)
{
    m_constant = constant;
    // An inactive constraint just stores the value, which is then used on activation.
    if (m_active && m_firstItem)
        layOut(m_firstItem);
}

QWidget *ZEBLayoutConstraint::holder() const
{
    if (m_secondItem && isAncestor(m_secondItem, m_firstItem))
        return m_secondItem;
    if (m_firstItem && m_firstItem->parentWidget())
        return m_firstItem->parentWidget();
    // A first item without a parent holds its own constraint. The result is null when there is no
    // first item either, and setActive then leaves the constraint inactive.
    return m_firstItem;
}

void ZEBLayoutConstraint::setActive(bool active)
{
    // Repeated calls do nothing, which keeps a constraint from entering the host's list twice.
    if (active == m_active)
        return;
    if (active) {
        QWidget *holderWidget = holder();
        if (!holderWidget)
            return;
        m_active = true;
        // Remembered because reparenting could make holder() answer differently by the time the
        // constraint is deactivated.
        m_holder = holderWidget;
        auto *host = ZEBConstraintHost::of(holderWidget, true);
        // Constraints of widgets that are gone hold nothing any more.
        host->list.removeIf([](const ZEBLayoutConstraintPtr &c) {
            if (c->firstItem() && (c->secondItem() || !c->m_secondItemWasSet))
                return false;
            c->m_active = false;
            return true;
        });
        // The list shares ownership, so an active constraint lives on even if its creator drops
        // the pointer.
        host->list.append(shared_from_this());
        if (m_firstItem)
            layOut(m_firstItem);
        return;
    }
    // Deactivating leaves the child's geometry where the pins last put it.
    m_active = false;
    if (m_holder) {
        if (auto *host = ZEBConstraintHost::of(m_holder, false))
            host->list.removeAll(shared_from_this());
    }
    m_holder.clear();
}

QList<ZEBLayoutConstraintPtr> ZEBLayoutConstraint::constraints(const QWidget *widget)
{
    auto *host = widget ? ZEBConstraintHost::of(widget, false) : nullptr;
    return host ? host->list : QList<ZEBLayoutConstraintPtr>();
}

void ZEBLayoutConstraint::layOut(QWidget *child)
{
    QWidget *parent = child ? child->parentWidget() : nullptr;
    if (!parent)
        return;
    const bool rightToLeft = child->layoutDirection() == Qt::RightToLeft;
    // Starting from the current edges leaves unpinned ones in place: pinning just the trailing
    // edge stretches the child instead of moving it.
    double left = child->x();
    double top = child->y();
    double right = child->x() + child->width();
    double bottom = child->y() + child->height();
    bool pinned = false;
    for (QWidget *ancestor = parent; ancestor; ancestor = ancestor->parentWidget()) {
        auto *host = ZEBConstraintHost::of(ancestor, false);
        if (!host)
            continue;
        // setGeometry works in the parent's coordinates, so the ancestor's edges are converted.
        // With the parent at x = 30 in an ancestor 200 wide, cLeft is -30 and cRight is 170.
        const QPoint origin = ancestor == parent ? QPoint(0, 0) : parent->mapFrom(ancestor, QPoint(0, 0));
        const double cLeft = origin.x();
        const double cTop = origin.y();
        const double cRight = cLeft + ancestor->width();
        const double cBottom = cTop + ancestor->height();
        for (const auto &c : std::as_const(host->list)) {
            if (c->firstItem() != child || c->secondItem() != ancestor || c->firstAttribute() != c->secondAttribute()
                || !isEdge(c->firstAttribute()))
                continue;
            // Priority is not consulted: a later pin on the same edge overwrites an earlier one,
            // and outer ancestors come after inner ones.
            pinned = true;
            switch (c->firstAttribute()) {
            case Attribute::leading:
                // Right to left, leading is the right edge and constants are mirrored: in a parent
                // 200 wide, leading 10 gives right = 190 and trailing -10 gives left = 10.
                if (rightToLeft)
                    right = cRight - c->constant();
                else
                    left = cLeft + c->constant();
                break;
            case Attribute::trailing:
                if (rightToLeft)
                    left = cLeft - c->constant();
                else
                    right = cRight + c->constant();
                break;
            case Attribute::top:
                top = cTop + c->constant();
                break;
            case Attribute::bottom:
                bottom = cBottom + c->constant();
                break;
            default:
                break;
            }
        }
    }
    if (!pinned)
        return;
    // Edges are rounded rather than the size, so they land on their own nearest pixels: 10.4 to
    // 50.6 gives x = 10 and width 41. Insets larger than the container give size 0, not a negative
    // one.
    const int x = int(std::lround(left));
    const int y = int(std::lround(top));
    child->setGeometry(x, y, std::max(0, int(std::lround(right)) - x), std::max(0, int(std::lround(bottom)) - y));
}

namespace NSView {

ZEBLayoutConstraintPtr constraint(const QWidget *view, const QString &identifier, const QWidget *attachedTo)
{
    if (!view)
        return nullptr;
    for (const auto &c : ZEBLayoutConstraint::constraints(view)) {
        // Unnamed constraints are skipped first, so an empty identifier finds nothing.
        if (c->identifier().isEmpty() || c->identifier() != identifier)
            continue;
        if (!attachedTo || c->firstItem() == attachedTo || c->secondItem() == attachedTo)
            return c;
    }
    for (QObject *child : view->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget)
            continue;
        if (auto found = constraint(widget, identifier, attachedTo))
            return found;
    }
    return nullptr;
}

} // namespace NSView
