#include "libraries/updates/updatecheck/UpdateCheckResources.h"

#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"

#include <QGuiApplication>

#include <functional>

namespace NSBundle {

ZEBBundle updateCheckModule()
{
    static const ZEBBundle bundle = module(QStringLiteral("ZEBLibrary_UpdateCheck"));
    return bundle;
}

} // namespace NSBundle

namespace UpdateCheckResources {

QString text(const QString &key)
{
    return String::localizedString_Module(key, NSBundle::updateCheckModule());
}

QString textWith(const QString &key, const QVariantList &arguments)
{
    return String::localizedString_ModuleWith(key, NSBundle::updateCheckModule(), arguments);
}

} // namespace UpdateCheckResources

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
