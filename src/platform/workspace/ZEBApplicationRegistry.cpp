#include "platform/workspace/ZEBApplicationRegistry.h"

#include <QFileInfo>
#include <QStandardPaths>

#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

std::optional<ZEBApplicationInfo> describe(GAppInfo *info)
{
    if (!info || !G_IS_DESKTOP_APP_INFO(info))
        return std::nullopt;
    const char *path = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (!path)
        return std::nullopt;
    ZEBApplicationInfo app;
    app.desktopFile = QString::fromUtf8(path);
    if (const char *name = g_app_info_get_name(info))
        app.name = QString::fromUtf8(name);
    if (GIcon *icon = g_app_info_get_icon(info)) {
        if (gchar *text = g_icon_to_string(icon)) {
            app.iconName = QString::fromUtf8(text);
            g_free(text);
        }
    }
    if (const char *executable = g_app_info_get_executable(info)) {
        app.program = QString::fromUtf8(executable);
        if (!QFileInfo(app.program).isAbsolute()) {
            const QString found = QStandardPaths::findExecutable(app.program);
            if (!found.isEmpty())
                app.program = found;
        }
    }
    return app;
}

} // namespace

namespace ZEBApplicationRegistry {

std::optional<ZEBApplicationInfo> defaultApplicationForType(const QString &contentType)
{
    GAppInfo *info = g_app_info_get_default_for_type(contentType.toUtf8().constData(), FALSE);
    if (!info)
        return std::nullopt;
    auto app = describe(info);
    g_object_unref(info);
    return app;
}

QList<ZEBApplicationInfo> applicationsForType(const QString &contentType)
{
    QList<ZEBApplicationInfo> apps;
    GList *all = g_app_info_get_all_for_type(contentType.toUtf8().constData());
    for (GList *node = all; node; node = node->next) {
        if (auto app = describe(G_APP_INFO(node->data)))
            apps << *app;
    }
    g_list_free_full(all, g_object_unref);
    return apps;
}

QList<ZEBApplicationInfo> allApplications()
{
    QList<ZEBApplicationInfo> apps;
    GList *all = g_app_info_get_all();
    for (GList *node = all; node; node = node->next) {
        GAppInfo *info = G_APP_INFO(node->data);
        if (!g_app_info_should_show(info))
            continue;
        if (auto app = describe(info))
            apps << *app;
    }
    g_list_free_full(all, g_object_unref);
    return apps;
}

} // namespace ZEBApplicationRegistry
