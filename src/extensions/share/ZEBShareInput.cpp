#include "extensions/share/ZEBShareInput.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBInternetLocationFile.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace ZEBShareInput {

namespace {

QString localPathOf(const QString &item)
{
    const QUrl url(item);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (item.startsWith(QLatin1Char('/')) && QFileInfo::exists(item))
        return item;
    return {};
}

} // namespace

QString linkOfInputItem(const QString &item)
{
    const QString path = localPathOf(item);
    if (!path.isEmpty()) {
        const std::optional<QString> link = ZEBInternetLocationFile::linkOfFile(path);
        if (!link || link->isEmpty())
            return {};
        const QUrl url(*link);
        if (!url.isValid() || url.isLocalFile() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
            return {};
        return url.toString();
    }
    QMimeData text;
    text.setText(item.trimmed());
    const QUrl url = ZEBCorvaneCommons::URLOnPasteboard(&text);
    if (url.isEmpty() || url.isLocalFile())
        return {};
    return url.toString();
}

QString takenLink(const QStringList &items)
{
    for (auto item = items.crbegin(); item != items.crend(); ++item) {
        const QString link = linkOfInputItem(*item);
        if (!link.isEmpty())
            return link;
    }
    return {};
}

QString noteOnTakenLink(const QStringList &items)
{
    if (items.size() < 2)
        return {};
    const QString link = takenLink(items);
    if (link.isEmpty())
        return QStringLiteral("none of the %1 items holds a link").arg(items.size());
    return QStringLiteral("%1 items given; the window takes one link, the last: %2").arg(items.size()).arg(link);
}

} // namespace ZEBShareInput
