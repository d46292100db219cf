/*
 * Looks up which applications handle a content type or link scheme, and starts one, by asking GIO.
 * GIO's objects stay inside these functions: a lookup turns a GAppInfo into a ZEBApplicationInfo
 * through describe() and then drops the GIO reference. The desktopFile path in the result is the
 * handle callers hold on to; the last two functions load a fresh GDesktopAppInfo from it. No state
 * is kept between calls.
 */
#include "platform/workspace/ZEBApplicationRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <vector>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

// Copies the details out, so the result outlives info, which the caller still has to release.
// Without a .desktop file behind the entry there is nothing to return, because that path is what
// the result is identified by.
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
        // g_icon_to_string hands over a newly allocated string, unlike the name, path and
        // executable getters, whose results belong to info.
        if (gchar *text = g_icon_to_string(icon)) {
            app.iconName = QString::fromUtf8(text);
            g_free(text);
        }
    }
    if (const char *executable = g_app_info_get_executable(info)) {
        app.program = QString::fromUtf8(executable);
        // A bare name such as "tool" becomes "/usr/bin/tool" if PATH has it there. When the search
        // fails the bare name stays, so program can still be relative.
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
    // The list came with a reference per node, so nodes and objects are both released; apps holds
    // copies.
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

std::optional<ZEBApplicationInfo> defaultApplicationForURIScheme(const QString &scheme)
{
    // GIO refuses an empty scheme with a critical warning.
    if (scheme.isEmpty())
        return std::nullopt;
    GAppInfo *info = g_app_info_get_default_for_uri_scheme(scheme.toLower().toUtf8().constData());
    if (!info)
        return std::nullopt;
    auto app = describe(info);
    g_object_unref(info);
    return app;
}

std::optional<QStringList> supportedTypesOfApplication(const QString &desktopFile)
{
    GDesktopAppInfo *app = g_desktop_app_info_new_from_filename(QFile::encodeName(desktopFile).constData());
    if (!app)
        return std::nullopt;
    QStringList types;
    // An entry that declares no types gives an empty list, which callers can tell from the nothing
    // of an unreadable entry.
    if (const char *const *supported = g_app_info_get_supported_types(G_APP_INFO(app))) {
        for (; *supported; ++supported)
            types << QString::fromUtf8(*supported);
    }
    g_object_unref(app);
    return types;
}

bool launchApplicationWithURIs(const QString &desktopFile, const QStringList &uris)
{
    GDesktopAppInfo *app = g_desktop_app_info_new_from_filename(QFile::encodeName(desktopFile).constData());
    if (!app)
        return false;
    // The GList holds bare pointers into these byte arrays, so they must live until the launch
    // call has returned. g_list_free then frees just the nodes.
    std::vector<QByteArray> encoded;
    encoded.reserve(uris.size());
    GList *list = nullptr;
    for (const QString &uri : uris) {
        encoded.push_back(uri.toUtf8());
        list = g_list_append(list, const_cast<char *>(encoded.back().constData()));
    }
    GError *error = nullptr;
    const bool ok = g_app_info_launch_uris(G_APP_INFO(app), list, nullptr, &error);
    if (error)
        g_error_free(error);
    g_list_free(list);
    g_object_unref(app);
    return ok;
}

} // namespace ZEBApplicationRegistry
