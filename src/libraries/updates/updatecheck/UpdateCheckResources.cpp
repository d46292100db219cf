#include "libraries/updates/updatecheck/UpdateCheckResources.h"

#include <QGuiApplication>

#include <functional>

const ZEBModuleResources UpdateCheckResources(QStringLiteral("ZEBLibrary_UpdateCheck"));

ZEBBundle NSBundle::updateCheckModule()
{
    return UpdateCheckResources.bundle();
}

namespace UpdateCheckModifiers {

namespace {
std::function<Qt::KeyboardModifiers()> &source()
{
    static std::function<Qt::KeyboardModifiers()> s;
    return s;
}
} // namespace

bool isOptionOnly(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & ~Qt::KeypadModifier) == Qt::AltModifier;
}

Qt::KeyboardModifiers current()
{
    if (source())
        return source()();
    // Asks the window system; on Wayland this only knows the keys while one
    // of our windows has the keyboard.
    return QGuiApplication::queryKeyboardModifiers();
}

void setSourceForTesting(std::function<Qt::KeyboardModifiers()> s)
{
    source() = std::move(s);
}

} // namespace UpdateCheckModifiers
