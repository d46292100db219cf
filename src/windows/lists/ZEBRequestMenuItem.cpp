#include "windows/lists/ZEBRequestMenuItem.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBDownload.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"

#include <QFileInfo>

namespace ZEBRequestMenuItem {

ZEBMenuItem *make(const ZEBDownload &request, ZEBMenuItem::ActionHandler actionHandler, QObject *parent)
{
    const QUrl url = request.url();
    // A link that does not parse has no text of its own: the entry reads as
    // the request's row does.
    QString link = ZEBShownText::readOnlyLink(url);
    if (link.trimmed().isEmpty())
        link = request.shownFilename();
    const QString name = ZEBShownText::name(request.filename()).trimmed();
    QString subtitle = ZEBShownText::host(url);
    if (subtitle.isEmpty())
        subtitle = ZEBShownText::name(url.scheme()).trimmed();
    ZEBMenuItem *entry = nullptr;
    if (!name.isEmpty() && !subtitle.isEmpty()) {
        const QImage icon = ZEBCorvaneCommonsWidgets::iconForFileType(QFileInfo(name).suffix(), QSize(66, 66));
        entry = ZEBMenuItem::subtitledItem(name, subtitle, QPixmap::fromImage(icon), std::move(actionHandler), parent);
        entry->setText(link);
    } else {
        // A name that reads as nothing: the entry is the link alone.
        entry = ZEBMenuItem::itemWithTitle(link, std::move(actionHandler), {}, parent);
    }
    entry->setToolTip(entry->text());
    return entry;
}

} // namespace ZEBRequestMenuItem
