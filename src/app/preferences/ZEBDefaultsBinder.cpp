/*
 * Keeps a button or spin box in step with one defaults key. Each bind first loads the stored value
 * into the control and then connects both directions: a change in the control writes the key, and
 * valueChanged for that key puts the stored value back with the control's signals blocked. The
 * connections use the binder as their context, so they end when it is destroyed.
 */
#include "app/preferences/ZEBDefaultsBinder.h"

#include "platform/defaults/ZEBDefaults.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSignalBlocker>
#include <QSpinBox>

ZEBDefaultsBinder::ZEBDefaultsBinder(ZEBDefaults &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
}

void ZEBDefaultsBinder::bind(QAbstractButton *button, const QString &key)
{
    button->setCheckable(true);
    button->setChecked(m_defaults.boolValue(key));
    ZEBDefaults *defaults = &m_defaults;
    // toggled, not clicked: keyboard and programmatic user changes count too;
    // the echo from valueChanged is blocked below, so no write loops back.
    connect(button, &QAbstractButton::toggled, this, [defaults, key](bool on) {
        if (defaults->boolValue(key) != on)
            defaults->setBool(key, on);
    });
    // The connection below lives as long as the binder, which may be longer than the control; the
    // weak pointer turns a late change into a no-op.
    QPointer<QAbstractButton> weak(button);
    connect(&m_defaults, &ZEBDefaults::valueChanged, this, [defaults, key, weak](const QString &changed) {
        if (changed != key || !weak)
            return;
        const QSignalBlocker block(weak.data());
        weak->setChecked(defaults->boolValue(key));
    });
}

void ZEBDefaultsBinder::bind(QSpinBox *box, const QString &key)
{
    // Loaded before the connect below, so a value the box clamps is not written back. The range
    // must therefore be set before binding: with 1 to 10, a stored 0 shows as 1 and the key stays
    // 0.
    box->setValue(int(m_defaults.integer(key)));
    ZEBDefaults *defaults = &m_defaults;
    connect(box, &QSpinBox::valueChanged, this, [defaults, key](int value) {
        if (defaults->integer(key) != value)
            defaults->setInteger(key, value);
    });
    QPointer<QSpinBox> weak(box);
    connect(&m_defaults, &ZEBDefaults::valueChanged, this, [defaults, key, weak](const QString &changed) {
        if (changed != key || !weak)
            return;
        const QSignalBlocker block(weak.data());
        weak->setValue(int(defaults->integer(key)));
    });
}
