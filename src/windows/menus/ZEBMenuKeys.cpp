/*
 * Builds each shared shortcut from explicit key codes; on macOS, Qt maps CTRL to Command.
 */
#include "windows/menus/ZEBMenuKeys.h"

namespace ZEBMenuKeys {

QKeySequence preferences()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}

QKeySequence devicesWindow()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2);
}

QKeySequence quit()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}

} // namespace ZEBMenuKeys
