#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;
class QSpinBox;
class ZEBDefaults;

// Ties controls to defaults keys both ways: a control writes its key when the
// user changes it, and follows the key when anyone else changes it.
class ZEBDefaultsBinder : public QObject
{
    Q_OBJECT
public:
    ZEBDefaultsBinder(ZEBDefaults &defaults, QObject *parent);

    // A checkable button (switch or check box) shows and writes a boolean.
    void bind(QAbstractButton *button, const QString &key);
    // A spin box shows and writes an integer.
    void bind(QSpinBox *box, const QString &key);

private:
    ZEBDefaults &m_defaults;
};
