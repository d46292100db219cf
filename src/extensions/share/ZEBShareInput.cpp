/*
 * Turns the strings handed to the share tool into one link and the notes about that choice. An
 * item is first tried as a local file and otherwise split into link lines; both ways end in
 * judge(), whose verdict carries a link, a too-long mark or a refusal text. linkOfInputItem()
 * stops at the first link of one item, while chooseLink() walks through all items, keeps the last
 * link and builds the message. No result is kept between calls, so asking again reads link files
 * again.
 */
#include "extensions/share/ZEBShareInput.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBInternetLocationFile.h"
#include "model/ZEBLocalizedText.h"
#include "platform/links/ZEBLinkSchemes.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace ZEBShareInput {

namespace {

// A file URL counts even when the file is missing; a bare path counts only when it is absolute and
// exists, so a text such as "/notes" that names no file is still read as text.
QString localPathOf(const QString &item)
{
    const QUrl url(item);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (item.startsWith(QLatin1Char('/')) && QFileInfo::exists(item))
        return item;
    return {};
}

// Why a candidate was not taken, for the message.
struct Verdict
{
    QString link;
    bool tooLong = false;
    QString refusal; // the scheme's refusal
};

Verdict judge(const QString &candidate)
{
    Verdict verdict;
    const ZEBCorvaneCommons::LinkLine line = ZEBCorvaneCommons::linkLineOfText(candidate);
    if (!line.link.isEmpty()) {
        verdict.link = line.link.toString(QUrl::FullyEncoded);
        return verdict;
    }
    if (line.refusal == ZEBLinkSchemes::Refusal::TooLong) {
        verdict.tooLong = true;
        return verdict;
    }
    verdict.refusal = ZEBLinkSchemes::refusalMessageForText(candidate);
    return verdict;
}

// Every candidate of one item, judged, in order.
QList<Verdict> verdictsOfItem(const QString &item)
{
    const QString path = localPathOf(item);
    if (!path.isEmpty()) {
        const std::optional<QString> link = ZEBInternetLocationFile::linkOfFile(path);
        // A local file without a link ends here with no verdict; its path is not tried as text.
        if (!link || link->trimmed().isEmpty())
            return {};
        // The file's text, read as a link from any other entry is.
        return {judge(link->trimmed())};
    }
    QList<Verdict> verdicts;
    for (const QString &line : ZEBCorvaneCommons::linkLinesOfText(item)) {
        Verdict verdict = judge(line);
        // A line with no link, no too-long mark and no refusal text gives the user nothing to act
        // on, so it is dropped.
        if (!verdict.link.isEmpty() || verdict.tooLong || !verdict.refusal.isEmpty())
            verdicts << verdict;
    }
    return verdicts;
}

} // namespace

QString linkOfInputItem(const QString &item)
{
    for (const Verdict &verdict : verdictsOfItem(item)) {
        if (!verdict.link.isEmpty())
            return verdict.link;
    }
    return {};
}

Choice chooseLink(const QStringList &items)
{
    Choice choice;
    int links = 0;
    int tooLong = 0;
    QString refusal;
    for (const QString &item : items) {
        for (const Verdict &verdict : verdictsOfItem(item)) {
            if (!verdict.link.isEmpty()) {
                // Each item fills the field in turn: the last link wins.
                ++links;
                choice.link = verdict.link;
            } else if (verdict.tooLong) {
                ++tooLong;
            } else if (refusal.isEmpty()) {
                // The first refusal with a text is kept; later ones are not shown.
                refusal = verdict.refusal;
            }
        }
    }
    QStringList notes;
    // Two links and one overlong one give two lines here: the first with the count 2, the second
    // with the length limit, not the number of overlong links.
    if (links > 1)
        notes << ZEBLocalizedText::format(QStringLiteral("ShareExtensionSeveralLinks"), {QString::number(links)});
    if (tooLong > 0)
        notes << ZEBLocalizedText::format(QStringLiteral("ShareExtensionLinkTooLong"), {QString::number(maxLinkLength)});
    if (!refusal.isEmpty())
        notes << refusal;
    choice.message = notes.join(QLatin1Char('\n'));
    return choice;
}

QString takenLink(const QStringList &items)
{
    return chooseLink(items).link;
}

QString noteOnTakenLink(const QStringList &items)
{
    // This counts items, not links: a single text with three links gets no note here, though
    // chooseLink() reports them in its message.
    if (items.size() < 2)
        return {};
    const QString link = takenLink(items);
    if (link.isEmpty())
        return QStringLiteral("none of the %1 items holds a link").arg(items.size());
    // The link goes in last, because a percent escape in it such as %20 would be taken for a place
    // marker by a later arg().
    return QStringLiteral("%1 items given; the window takes one link, the last: %2")
        .arg(items.size())
        .arg(ZEBShownText::readOnlyLink(QUrl(link)));
}

} // namespace ZEBShareInput
