/*
 * Turns what a pasteboard offers into lists of image and video file URLs for a completion.
 * Promised files come first: receivers write into a scratch folder, their callbacks count
 * deliveries in a shared PromiseImport under its lock, and the last delivery or a timeout
 * classifies what the folder holds. The finish step takes the first source that gives something,
 * going from promised files to file URLs to raw image data written out as PNG. The `finished` flag
 * decides which of the racing callbacks may go on to that step. Cancellation is polled along the
 * way and can end an import without a completion.
 */
#include "libraries/base/media/AVURLAsset.h"
#include "libraries/base/media/ZEBContentType.h"
#include "libraries/base/media/ZEBImage.h"
#include "libraries/base/media/ZEBPasteboard.h"
#include "platform/program/ZEBProgram.h"

#include "libraries/base/ZEBFileUtilities.h"
#include "libraries/base/ZEBLibrary.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace ZEBPasteboardImport {

namespace {

using UrlList = std::optional<QList<QUrl>>;

QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Every item below `folder`, depth first in name order, without hidden items
// and without the insides of packages.
void enumerate(const QString &folder, QList<QUrl> &into)
{
    // Without QDir::Hidden in the filter, hidden entries stay out of the list.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // The entry is listed before the checks below, so a package or a linked folder still
        // appears as one item although its contents are left out.
        into << QUrl::fromLocalFile(path);
        const QFileInfo info(path);
        // isDir() follows links, so the separate link test is what keeps a link to a parent folder
        // from recursing without end.
        if (!info.isDir() || info.isSymLink())
            continue;
        const auto kind = ZEBContentType::ofFile(path);
        if (kind && (kind->conformsTo(ZEBContentType::package()) || kind->conformsTo(ZEBContentType::bundle())))
            continue;
        enumerate(path, into);
    }
}

// Gives nothing for an invalid or non-local URL, so callers can skip such entries by testing the
// result alone.
std::optional<ZEBContentType> contentTypeOf(const QUrl &url)
{
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    return ZEBContentType::ofFile(url.toLocalFile());
}

bool isCancelled(const IsCancelled &cancelled)
{
    return cancelled && cancelled();
}

// The numbers are captured by value, so a worker thread can report and go on while the callback
// waits its turn on the main queue.
void report(const Progress &progress, int processed, int total)
{
    if (progress)
        ZEBDispatch::main([progress, processed, total] { progress(processed, total); });
}

// Every promise delivery of the process goes through one serial queue.
ZEBDispatchQueue &deliveryQueue()
{
    // Created on first use and then shared by all imports; C++ makes the initialization of a local
    // static thread-safe.
    static ZEBDispatchQueue queue(QStringLiteral("at.halvorn.PromiseDelivery"), ZEBDispatchQueue::Kind::Serial);
    return queue;
}

// State shared by the delivery callbacks and the timeout of one import. Closures hold it by
// shared_ptr, so it lives until the last of them is gone. `expected` and `root` are set before a
// receiver starts and stay fixed, which is why they are also read without the lock; the other
// fields change under it.
struct PromiseImport
{
    std::mutex lock;
    int expected = 0;
    // Counts callbacks, including those that report an error.
    int delivered = 0;
    // Both lists stay null until a first match, and appendOnce creates them.
    UrlList images;
    UrlList videos;
    QList<QUrl> failed;
    bool finished = false;
    QString root;
};

// Compares the encoded text so that a folder classified twice gives no duplicates. That can happen
// when the timeout has classified and released the lock, and the last delivery classifies again
// before either has set `finished`.
void appendOnce(UrlList &list, const QUrl &url)
{
    if (!list)
        list = QList<QUrl>();
    const QString text = url.toString(QUrl::FullyEncoded);
    for (const QUrl &existing : *list) {
        if (existing.toString(QUrl::FullyEncoded) == text)
            return;
    }
    list->append(url);
}

// Classifies what the receivers left in the root folder; under the lock.
void classifyDelivered(PromiseImport &state)
{
    // The folder is scanned instead of collecting the reported URLs, so at the timeout a file that
    // arrived without a callback is found too. The walk starts at the root and reaches the files
    // through the destination folder inside it.
    QList<QUrl> found;
    enumerate(state.root, found);
    for (const QUrl &url : found) {
        const auto kind = contentTypeOf(url);
        if (!kind)
            continue;
        // A file reported with an error may be incomplete, so its URL is left out even if
        // something lies at that place.
        const QString text = url.toString(QUrl::FullyEncoded);
        bool failed = false;
        for (const QUrl &bad : state.failed)
            failed = failed || bad.toString(QUrl::FullyEncoded) == text;
        if (failed)
            continue;
        // The image test comes first, so a type that passes it is not offered to the video test.
        if (kind->conformsTo(ZEBContentType::image()))
            appendOnce(state.images, url);
        else if (AVURLAsset::canReadUTI(*kind, true))
            appendOnce(state.videos, url);
    }
}

struct FileURLResult
{
    UrlList images;
    UrlList videos;
};

// Works in two passes: first it gathers URLs with their types, opening plain folders, then it
// sorts them into images and videos. Null means the pasteboard has no items; a result with null
// lists means nothing matched. The finish step goes on to image data in both cases.
std::optional<FileURLResult> fileURLStage(const ZEBPasteboard &pasteboard, const IsCancelled &cancelled)
{
    const auto items = pasteboard.pasteboardItems();
    if (!items || items->isEmpty())
        return std::nullopt;
    QList<std::pair<QUrl, ZEBContentType>> pairs;
    for (const auto &item : *items) {
        if (isCancelled(cancelled))
            return FileURLResult{};
        if (!item->types().contains(NSPasteboardType::FileURL))
            continue;
        const auto text = item->string(NSPasteboardType::FileURL);
        if (!text)
            continue;
        // Strict parsing turns malformed text into an invalid URL, which contentTypeOf then
        // rejects.
        const QUrl url(*text, QUrl::StrictMode);
        const auto kind = contentTypeOf(url);
        if (!kind)
            continue;
        pairs.append({url, *kind});
        // Only a plain folder is opened. Bundles and packages are folders on disk as well, but
        // count as a single item here.
        if (kind->conformsTo(ZEBContentType::folder()) && !kind->conformsTo(ZEBContentType::bundle())
            && !kind->conformsTo(ZEBContentType::package())) {
            QList<QUrl> inside;
            // enumerate already descends into subfolders, so the entries need no further
            // recursion.
            enumerate(url.toLocalFile(), inside);
            for (const QUrl &entry : inside) {
                if (const auto entryKind = contentTypeOf(entry))
                    pairs.append({entry, *entryKind});
            }
        }
    }
    FileURLResult result;
    for (const auto &[url, kind] : pairs) {
        // Cancelling in this pass returns what has been sorted so far, while cancelling in the
        // first pass returns empty lists.
        if (isCancelled(cancelled))
            return result;
        if (kind.conformsTo(ZEBContentType::image())) {
            if (!result.images)
                result.images = QList<QUrl>();
            result.images->append(url);
        } else if (AVURLAsset::canReadUTI(kind, true)) {
            if (!result.videos)
                result.videos = QList<QUrl>();
            result.videos->append(url);
        }
    }
    return result;
}

// Each source is used only if the one before gave neither images nor videos. `folder` is the
// scratch root and goes along with the lists even when they come from file URLs, whose files lie
// elsewhere. If the pasteboard is gone by now, the completion gets empty lists.
void finishStep(const std::weak_ptr<ZEBPasteboard> &weakPasteboard, const UrlList &images, const UrlList &videos,
                const std::optional<QUrl> &folder, const Progress &progress, const IsCancelled &cancelled,
                const Completion &completion)
{
    const auto empty = [&] { completion({}, {}, std::nullopt, std::nullopt); };
    const std::shared_ptr<ZEBPasteboard> pasteboard = weakPasteboard.lock();
    if (!pasteboard)
        return empty();
    // One non-empty list is enough to finish; the other goes along as an empty list if it is null.
    if (images && !images->isEmpty())
        return completion(*images, videos.value_or(QList<QUrl>()), folder, std::nullopt);
    if (videos && !videos->isEmpty())
        return completion(images.value_or(QList<QUrl>()), *videos, folder, std::nullopt);
    if (isCancelled(cancelled))
        return empty();
    if (const auto files = fileURLStage(*pasteboard, cancelled)) {
        if (files->images && !files->images->isEmpty())
            return completion(*files->images, files->videos.value_or(QList<QUrl>()), folder, std::nullopt);
        if (files->videos && !files->videos->isEmpty())
            return completion(files->images.value_or(QList<QUrl>()), *files->videos, folder, std::nullopt);
    }
    if (isCancelled(cancelled))
        return empty();
    // This source gives images only, and the folder passed on is its own scratch folder, not the
    // promise root. The completion runs later, after the background work.
    loadImportableImageData(pasteboard, progress, cancelled,
                            [completion](const std::optional<QList<QUrl>> &files, const std::optional<QUrl> &imageFolder) {
                                if (files)
                                    completion(*files, {}, imageFolder, std::nullopt);
                                else
                                    completion({}, {}, std::nullopt, std::nullopt);
                            });
}

// Hands the lists to the finish step on the main queue, once per import.
void scheduleFinish(const std::shared_ptr<PromiseImport> &state, const std::weak_ptr<ZEBPasteboard> &pasteboard,
                    const Progress &progress, const IsCancelled &cancelled, const Completion &completion)
{
    UrlList images;
    UrlList videos;
    {
        std::lock_guard guard(state->lock);
        // Testing and setting the flag under one lock lets just the first caller through. The
        // lists are copied in the same section, so the finish step needs no lock.
        if (state->finished)
            return;
        state->finished = true;
        images = state->images;
        videos = state->videos;
    }
    const QUrl root = QUrl::fromLocalFile(state->root);
    ZEBDispatch::main([=] { finishStep(pasteboard, images, videos, root, progress, cancelled, completion); });
}

} // namespace

// Checks the profile, prepares a folder for promised files and starts the receivers. When promises
// cannot be used, it runs the finish step directly with null lists, so file URLs and image data
// still get their turn.
void loadImportableFiles(const std::shared_ptr<ZEBPasteboard> &pasteboard, Progress progress, IsCancelled isCancelledBlock,
                         Completion completion)
{
    const auto profile = pasteboard ? importableDataProfile(*pasteboard) : std::nullopt;
    // A null pasteboard ends here as well, so the code below may dereference it.
    if (!profile || !profile->hasTraditionalImportableContent()) {
        completion({}, {}, std::nullopt, std::nullopt);
        return;
    }
    // The closures below hold the pasteboard weakly, so a pending timeout does not keep it alive.
    const std::weak_ptr<ZEBPasteboard> weakPasteboard = pasteboard;

    const QString root = createFreshScratchFolder(QStringLiteral("import-") + defaultDoubleText(Date::systemUptime()),
                                                  QStringLiteral(".noindex"));
    // Receivers write into a new subfolder of the root. An empty root gives an empty destination,
    // which the next test sends to the fallback.
    const QString destination = root.isEmpty() ? QString() : root + QLatin1Char('/') + upperUuid();
    const auto fallback = [&] {
        finishStep(weakPasteboard, std::nullopt, std::nullopt, root.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl::fromLocalFile(root)),
                   progress, isCancelledBlock, completion);
    };
    // mkdir also fails if the path exists, so the folder is new, and mode 0700 keeps it to the
    // current user.
    if (destination.isEmpty() || ::mkdir(QFile::encodeName(destination).constData(), 0700) != 0)
        return fallback();
    if (::access(QFile::encodeName(destination).constData(), R_OK | W_OK) != 0) {
        qWarning("UN-READWRITE-ABLE TARGET PROMISE FOLDER %s", QUrl::fromLocalFile(destination).toEncoded().constData());
        return fallback();
    }
    const QList<std::shared_ptr<ZEBFilePromiseReceiver>> receivers = pasteboard->filePromiseReceivers();
    if (receivers.isEmpty())
        return fallback();

    auto state = std::make_shared<PromiseImport>();
    state->root = root;
    // Two receivers with 2 and 1 file names give 3, so the third callback finishes the import.
    for (const auto &receiver : receivers)
        state->expected += int(receiver->fileNames().size());
    if (state->expected == 0) {
        // Nothing will ever be delivered; finish now rather than never.
        {
            std::lock_guard guard(state->lock);
            state->finished = true;
        }
        return finishStep(weakPasteboard, std::nullopt, std::nullopt, QUrl::fromLocalFile(root), progress, isCancelledBlock,
                          completion);
    }
    report(progress, 0, state->expected);

    // A receiver that never reports a file must not keep the caller waiting forever.
    ZEBDispatch::after(PromiseDeliveryTimeoutSeconds, [=] {
        {
            std::lock_guard guard(state->lock);
            if (state->finished)
                return;
            // A cancelled import ends without a completion, late or not.
            if (isCancelled(isCancelledBlock)) {
                // Setting the flag makes later callbacks return before they count or report.
                state->finished = true;
                return;
            }
            classifyDelivered(*state);
        }
        // Called after the block has closed, because scheduleFinish takes the same non-recursive
        // mutex.
        scheduleFinish(state, weakPasteboard, progress, isCancelledBlock, completion);
    });

    // Runs once per reported file. A failed file counts as delivered, so with 3 expected, two
    // files and one error still finish the import without waiting for the timeout.
    const auto reader = [=](const QUrl &file, const std::optional<QString> &error) {
        // A cancelled callback is not counted, so the import is left for the timeout to close.
        if (isCancelled(isCancelledBlock))
            return;
        int delivered = 0;
        int expected = 0;
        {
            std::lock_guard guard(state->lock);
            if (state->finished)
                return;
            delivered = ++state->delivered;
            expected = state->expected;
            if (error)
                state->failed << file;
            if (delivered >= expected)
                classifyDelivered(*state);
        }
        // Uses the copies made under the lock, so the callbacks are scheduled without holding it.
        report(progress, delivered, expected);
        if (delivered >= expected)
            scheduleFinish(state, weakPasteboard, progress, isCancelledBlock, completion);
    };
    for (const auto &receiver : receivers) {
        receiver->receivePromisedFiles(destination, deliveryQueue(), reader);
        int delivered = 0;
        {
            std::lock_guard guard(state->lock);
            delivered = state->delivered;
        }
        report(progress, delivered, state->expected);
    }
}

// Writes at most one PNG per pasteboard item on a background queue and answers through the main
// queue. The pasteboard must not be null. Without items, a folder or a usable picture the
// completion gets null; a cancelled run returns without calling it.
void loadImportableImageData(const std::shared_ptr<ZEBPasteboard> &pasteboard, Progress progress, IsCancelled isCancelledBlock,
                             std::function<void(const std::optional<QList<QUrl>> &, const std::optional<QUrl> &)> completion)
{
    const auto none = [completion] { ZEBDispatch::main([completion] { completion(std::nullopt, std::nullopt); }); };
    const auto items = pasteboard->pasteboardItems();
    if (!items || items->isEmpty())
        return none();
    const QString folder = createFreshScratchFolder(
        QStringLiteral("imgdatapb-") + defaultDoubleText(ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now())),
        QStringLiteral(".noindex"));
    if (folder.isEmpty())
        return none();

    // The closure has its own copy of the item list and does not hold the pasteboard.
    ZEBLibrary::concurrentBackgroundQueue().async([items = *items, folder, progress, isCancelledBlock, completion] {
        const int total = int(items.size());
        int processed = 0;
        report(progress, 0, total);
        QList<QUrl> files;
        const ZEBContentType image = ZEBContentType::image();
        for (const auto &item : items) {
            if (isCancelled(isCancelledBlock))
                return;
            // Types are tried in the item's order, and a failure at any step moves on to the next
            // type.
            for (const QString &type : item->types()) {
                const auto kind = ZEBContentType::fromIdentifier(type);
                if (!kind || !kind->conformsTo(image))
                    continue;
                const auto data = item->data(type);
                if (!data)
                    continue;
                const auto picture = ZEBImage::fromData(*data);
                if (!picture)
                    continue;
                const auto png = picture->altRepresentation(QStringLiteral("public.png"), 1.0);
                if (!png)
                    continue;
                const QString path = folder + QLatin1Char('/') + upperUuid() + QStringLiteral(".png");
                QFile file(path);
                // A short write counts as failure, and removing the file keeps a cut-off PNG out
                // of the folder.
                if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(*png) != png->size()) {
                    file.remove();
                    continue;
                }
                file.close();
                files << QUrl::fromLocalFile(path);
                // One picture per item is enough; its other image types are skipped.
                break;
            }
            // Counts items handled, not files written: three items with one picture end at 3 of 3
            // with one file.
            report(progress, ++processed, total);
        }
        if (files.isEmpty())
            ZEBDispatch::main([completion] { completion(std::nullopt, std::nullopt); });
        else
            ZEBDispatch::main([completion, files, folder] { completion(files, QUrl::fromLocalFile(folder)); });
    });
}

} // namespace ZEBPasteboardImport
