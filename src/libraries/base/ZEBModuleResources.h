#pragma once

#include "libraries/base/ZEBBundle.h"

#include <QString>
#include <QVariantList>

#include <mutex>
#include <optional>

// One library's resource bundle, found through NSBundle::module() the first
// time it is needed (never at start-up, where a missing bundle would stop the
// process before it could say why), and the texts in it.
class ZEBModuleResources
{
public:
    explicit ZEBModuleResources(QString moduleName);
    ZEBModuleResources(const ZEBModuleResources &) = delete;
    ZEBModuleResources &operator=(const ZEBModuleResources &) = delete;

    ZEBBundle bundle() const;
    QString text(const QString &key) const;
    // The text of the key as the format of the arguments.
    QString textWith(const QString &key, const QVariantList &arguments) const;

private:
    const QString m_moduleName;
    mutable std::once_flag m_found;
    mutable std::optional<ZEBBundle> m_bundle;
};
