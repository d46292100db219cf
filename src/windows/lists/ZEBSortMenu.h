#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// The main menu's sort entries as a list fills them when it comes forward:
// two entries (order 0 and 1, Ctrl+Alt+1 and Ctrl+Alt+2) ticked from the
// stored order. Choosing the other order stores it and calls `changed`;
// choosing the ticked one does nothing. A disabled item only shows the order.
namespace ZEBSortMenu {

void fill(QObject *owner, const QString &titleKey, const QString &defaultsKey, bool enabled,
          const QStringList &entryKeys, std::function<void()> changed);

} // namespace ZEBSortMenu
