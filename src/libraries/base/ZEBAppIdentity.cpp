/*
 * Keeps the program's name and two version texts in one process-wide, mutex-guarded record.
 * Getters go through cached(), which fills an empty field from the main bundle; setters go through
 * assign(), so after a value is set the bundle is not asked for it. Resetting empties the fields,
 * and the next read consults the bundle again.
 */
#include "libraries/base/ZEBAppIdentity.h"

#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBURLHelpers.h"

#include <mutex>
#include <optional>

namespace {

struct Identity
{
    std::mutex mutex;
    std::optional<QString> name;
    std::optional<QString> versionMain;
    std::optional<QString> versionSecondary;
};

Identity &identity()
{
    static Identity id;
    return id;
}

QString requiredInfoText(const char *key)
{
    const QVariant value = ZEBBundle::mainBundle().infoDictionary().value(QLatin1String(key));
    // Only a JSON text passes: a version written as the number 12 stops the process, "12" does
    // not.
    if (value.typeId() != QMetaType::QString)
        qFatal("the main bundle's information dictionary lacks the text \"%s\"", key);
    return value.toString();
}

QString cached(std::optional<QString> Identity::*field, const std::function<QString()> &compute)
{
    Identity &id = identity();
    // compute runs with the lock held, and std::mutex is not recursive, so it must not call
    // appName(), a version getter or a setter.
    std::lock_guard lock(id.mutex);
    if (!(id.*field))
        id.*field = compute();
    return *(id.*field);
}

void assign(std::optional<QString> Identity::*field, const QString &value)
{
    Identity &id = identity();
    std::lock_guard lock(id.mutex);
    id.*field = value;
}

} // namespace

namespace NSApplication {

QString appNameOfBundle(const ZEBBundle &bundle)
{
    const QVariantMap info = bundle.infoDictionary();
    for (const char *key : {"CFBundleName", "CFBundleDisplayName", "CFBundleExecutable"}) {
        const QVariant value = info.value(QLatin1String(key));
        // The type alone is checked, so an empty CFBundleName is returned as it is and the later
        // keys are not tried.
        if (value.typeId() == QMetaType::QString)
            return value.toString();
    }
    return URL::localizedFilename(bundle.bundleURL(), true);
}

QString appName()
{
    return cached(&Identity::name, [] { return appNameOfBundle(ZEBBundle::mainBundle()); });
}

void setAppName(const QString &name)
{
    assign(&Identity::name, name);
}

QString appNameWithForAppendix()
{
    return appName() + QStringLiteral(" for Mac");
}

QString appVersionMain()
{
    return cached(&Identity::versionMain, [] { return requiredInfoText("CFBundleShortVersionString"); });
}

void setAppVersionMain(const QString &version)
{
    assign(&Identity::versionMain, version);
}

QString appVersionSecondary()
{
    return cached(&Identity::versionSecondary, [] { return requiredInfoText("CFBundleVersion"); });
}

void setAppVersionSecondary(const QString &version)
{
    assign(&Identity::versionSecondary, version);
}

void resetIdentityForTesting()
{
    Identity &id = identity();
    std::lock_guard lock(id.mutex);
    id.name.reset();
    id.versionMain.reset();
    id.versionSecondary.reset();
}

} // namespace NSApplication
