/*
 * Looks up texts by key through ZEBStrings; format() also wraps each argument as a variant, in
 * order, before filling the placeholders.
 */
#include "model/ZEBLocalizedText.h"

#include "libraries/base/ZEBFormat.h"
#include "platform/strings/ZEBStrings.h"

namespace ZEBLocalizedText {

QString text(const QString &key)
{
    return ZEBStrings::localized(key);
}

QString format(const QString &key, const QStringList &arguments)
{
    QVariantList values;
    for (const QString &argument : arguments)
        values << argument;
    return ZEBFormat::format(ZEBStrings::localized(key), values);
}

} // namespace ZEBLocalizedText
