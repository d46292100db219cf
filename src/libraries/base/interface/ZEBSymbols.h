#pragma once

#include <QIcon>
#include <QString>

class QAbstractButton;
class QLabel;

// The system symbol names the libraries use, drawn from the icon theme
// with a style icon where the theme has none. Every widget given a symbol
// keeps its name in the "symbolName" property; a widget without one has an
// empty name.
namespace ZEBSymbols {

// True when the name is in the table (an "existing symbol").
bool exists(const QString &name);
// The symbol's icon; a null icon for a name outside the table.
QIcon icon(const QString &name);

// Sets (or, with an empty or unknown name, clears) the widget's symbol.
void apply(QAbstractButton *button, const QString &name);
void apply(QLabel *label, const QString &name, int size = 16);

QString symbolName(const QObject *widget);

} // namespace ZEBSymbols
