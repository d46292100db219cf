/*
 * Checks how pasteboard content is sorted into importable kinds and how an import then gathers it
 * into lists of images and videos. Small helpers build pasteboards from hand-made items, from Qt
 * mime data or with a fake receiver of promised files, and ImportRun starts an import and records
 * its callbacks. Text, empty pasteboards and dropped files complete inside the call, so their
 * outcome is read straight after it. Promised files and raw image data complete later, so those
 * cases wait for the completion and drain the main queue before they look at progress and counts.
 */
#include "libraries/base/media/ZEBPasteboard.h"

#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/files/ZEBScratchFolder.h"

#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "MediaFixtures.h"
#include "ZEBTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace MediaFixtures;
using Info = GLPImportablePasteboardInfo;

namespace {

// Adds the values in the order written, which matters where an item offers several types, such as
// a corrupt JPEG ahead of a valid PNG.
std::shared_ptr<const ZEBPasteboardItem> item(std::initializer_list<std::pair<QString, QByteArray>> values)
{
    auto made = std::make_shared<ZEBStaticPasteboardItem>();
    for (const auto &[type, value] : values)
        made->add(type, value);
    return made;
}

// A drop of files, as the desktop hands it over.
std::shared_ptr<ZEBStaticPasteboard> drop(const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    // QUrl::fromLocalFile does not look at the disk, so a path that does not exist can be dropped
    // as well; the deleted file case relies on this.
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    // The mime data dies when this function returns, so the pasteboard must not depend on it
    // afterwards.
    return ZEBStaticPasteboard::fromMimeData(data);
}

// Takes pointers to members, so a case can list just the flags it expects. Fields not listed keep
// their defaults, and a comparison with the result therefore also catches a flag that is set in
// excess.
Info flags(std::initializer_list<bool Info::*> set)
{
    Info info;
    for (auto field : set)
        info.*field = true;
    return info;
}

// Files another program hands over: each name becomes a file written on the
// delivery queue; `fail` names report an error, `withhold` names never come.
class FakeReceiver : public ZEBFilePromiseReceiver
{
public:
    struct File
    {
        // May contain subfolders, as in "Album/two.png", because it is appended to the destination
        // unchanged.
        QString name;
        QByteArray bytes;
        // The file is still written and its URL still handed to the reader; only the error text
        // beside the URL marks the failure.
        bool fail = false;
        // A withheld file stays in fileNames(), so the import counts it and waits for it: two
        // names with one withheld get as far as 1 of 2.
        bool withhold = false;
    };
    explicit FakeReceiver(QList<File> files) : m_files(std::move(files)) {}

    QStringList fileNames() const override
    {
        QStringList names;
        for (const File &file : m_files)
            names << file.name;
        return names;
    }
    void receivePromisedFiles(const QString &destination, ZEBDispatchQueue &queue,
                              std::function<void(const QUrl &, const std::optional<QString> &)> reader) override
    {
        // The parameter hides the member of the same name, hence the explicit this. The path is
        // kept so that a test can compare the folder the import chose with the one it reports.
        this->destination = destination;
        for (const File &file : m_files) {
            if (file.withhold)
                continue;
            // Captures by copy because the task may run after this call has returned. The folder,
            // the file record and the reader are all copied into the closure, while the receiver
            // itself is not captured.
            queue.async([=] {
                // The file must be on disk before the reader hears of it, since the reader may
                // open the URL at once.
                const QString path = write(destination + QLatin1Char('/') + file.name, file.bytes);
                reader(QUrl::fromLocalFile(path), file.fail ? std::optional<QString>(QStringLiteral("failed")) : std::nullopt);
            });
        }
    }
    QString destination;

private:
    QList<File> m_files;
};

// An item that stands for a file still to be delivered. The content type is what separates the
// promised JPEG from the promised movie in the profile cases; the file itself comes from a
// receiver, which has to be given to the pasteboard separately.
std::shared_ptr<const ZEBPasteboardItem> promiseItem(const char *contentType)
{
    return item({{QStringLiteral("com.apple.pasteboard.promised-file-url"), ""},
                 {NSPasteboardType::PromisedFileContentType, contentType}});
}

// What the completion callback delivered. The call count tells a completion with empty lists from
// none at all, and shows up a second one.
struct Outcome
{
    QList<QUrl> images;
    QList<QUrl> videos;
    // Stays empty when the import reports no folder, which the cases for plain text, silent
    // receivers and a cancelled drop expect.
    std::optional<QUrl> folder;
    std::optional<QString> text;
    int calls = 0;
};

// The callbacks hold a pointer to this object, so it must stay alive and must not be copied or
// moved while an import can still call back.
struct ImportRun
{
    std::vector<std::pair<int, int>> progress;
    Outcome outcome;
    // Read through the predicate each time the import asks, not copied at the start. A test that
    // wants cancellation from the outset must set it before start().
    bool cancelled = false;

    void start(const std::shared_ptr<ZEBPasteboard> &pasteboard)
    {
        ZEBPasteboardImport::loadImportableFiles(
            pasteboard, [this](int done, int total) { progress.emplace_back(done, total); }, [this] { return cancelled; },
            [this](const QList<QUrl> &images, const QList<QUrl> &videos, const std::optional<QUrl> &folder,
                   const std::optional<QString> &text) {
                outcome.images = images;
                outcome.videos = videos;
                outcome.folder = folder;
                outcome.text = text;
                ++outcome.calls;
            });
    }
};

// Reduces the URLs to file names but keeps their order, so comparing the result checks the order
// of the import too.
QStringList names(const QList<QUrl> &urls)
{
    QStringList result;
    for (const QUrl &url : urls)
        result << QFileInfo(url.toLocalFile()).fileName();
    return result;
}

// Permission bits of a path. A directory's st_mode of 040700 becomes 0700 once the mask has
// removed the file type. The struct starts zeroed so that a path that cannot be read gives 0 and
// fails the comparison with 0700.
int modeOf(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}

} // namespace

// The order of a drop changes its profile. With a photo and a movie ahead of it, a folder goes
// unflagged; with the folder first, all three flags are set.
TEST(PasteboardProfile, ScanFollowsItemsAndTypesInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = write(dir.path() + QStringLiteral("/photo.jpg"), jpegBytes());
    const QString movie = write(dir.path() + QStringLiteral("/clip.mov"), movieBytes());
    const QString song = write(dir.path() + QStringLiteral("/song.mp3"), audioBytes());
    const QString folder = dir.path() + QStringLiteral("/Folder");
    const QString app = dir.path() + QStringLiteral("/Tool.app");
    QDir().mkpath(folder);
    QDir().mkpath(app + QStringLiteral("/Contents"));
    // Only the path is made up here and no file is written, so the URL dropped for it leads
    // nowhere.
    const QString deleted = dir.path() + QStringLiteral("/deleted.jpg");

    using P = std::shared_ptr<ZEBStaticPasteboard>;
    const struct
    {
        const char *what;
        P pasteboard;
        // Empty when there are no items to look at. That differs from Info{}, which means that
        // items were there but none held anything importable.
        std::optional<Info> profile;
    } cases[] = {
        {"no item list", std::make_shared<ZEBStaticPasteboard>(), std::nullopt},
        {"no items", std::make_shared<ZEBStaticPasteboard>(QList<std::shared_ptr<const ZEBPasteboardItem>>{}), std::nullopt},
        {"unmatched types", std::make_shared<ZEBStaticPasteboard>(QList{item({{QStringLiteral("com.example.x"), "1"}})}), Info{}},
        {"plain text", std::make_shared<ZEBStaticPasteboard>(QList{item({{NSPasteboardType::String, "hi"}})}),
         flags({&Info::hasStrings})},
        {"image editor copy",
         std::make_shared<ZEBStaticPasteboard>(QList{item({{QStringLiteral("public.tiff"), "t"}, {QStringLiteral("public.png"), "p"}})}),
         flags({&Info::hasImageData})},
        {"promised JPEG", std::make_shared<ZEBStaticPasteboard>(QList{promiseItem("public.jpeg")}),
         flags({&Info::hasPromiseFiles, &Info::hasPromiseImageFiles})},
        {"promised movie", std::make_shared<ZEBStaticPasteboard>(QList{promiseItem("com.apple.quicktime-movie")}),
         flags({&Info::hasPromiseFiles, &Info::hasPromiseVideoFiles})},
        {"folder", drop({folder}), flags({&Info::hasFolders})},
        {"application bundle", drop({app}), Info{}},
        {"photo, movie, folder", drop({photo, movie, folder}), flags({&Info::hasImageFiles, &Info::hasVideoFiles})},
        {"folder, photo, movie", drop({folder, photo, movie}),
         flags({&Info::hasImageFiles, &Info::hasVideoFiles, &Info::hasFolders})},
        {"deleted file", drop({deleted}), Info{}},
        {"audio file", drop({song}), Info{}},
    };
    // All cases fail on the same line, so the printed label is what tells them apart.
    for (const auto &c : cases)
        EXPECT_EQ(ZEBPasteboardImport::importableDataProfile(*c.pasteboard), c.profile) << c.what;
    // Text alone does not count as importable content in this sense, while a folder does.
    EXPECT_FALSE(flags({&Info::hasStrings}).hasTraditionalImportableContent());
    EXPECT_TRUE(flags({&Info::hasFolders}).hasTraditionalImportableContent());
}

// Covers the step from Qt mime data to items, then the profile of the result.
TEST(PasteboardProfile, DropsAndClipboardDataBecomeItems)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = write(dir.path() + QStringLiteral("/photo.jpg"), jpegBytes());
    const QString movie = write(dir.path() + QStringLiteral("/clip.mp4"), movieBytes());
    const QString folder = dir.path() + QStringLiteral("/Folder");
    QDir().mkpath(folder);

    for (const bool folderFirst : {false, true}) {
        QMimeData drop;
        QList<QUrl> urls{QUrl::fromLocalFile(photo), QUrl::fromLocalFile(movie)};
        if (folderFirst)
            urls.prepend(QUrl::fromLocalFile(folder));
        else
            urls.append(QUrl::fromLocalFile(folder));
        drop.setUrls(urls);
        drop.setText(QStringLiteral("names"));
        const auto pasteboard = ZEBStaticPasteboard::fromMimeData(drop);
        const auto items = pasteboard->pasteboardItems();
        // Three URLs give three items and the text gives a fourth. The text item comes last
        // whether the folder leads or trails, as the two checks below show for both orders.
        ASSERT_EQ(items->size(), 4);
        EXPECT_EQ(items->first()->types(), QStringList{NSPasteboardType::FileURL});
        EXPECT_EQ(items->last()->types(), QStringList{NSPasteboardType::String});
        Info expected = flags({&Info::hasImageFiles, &Info::hasVideoFiles, &Info::hasStrings});
        // The folder is flagged only in the round where it leads the drop; the other flags are the
        // same in both rounds.
        expected.hasFolders = folderFirst;
        EXPECT_EQ(ZEBPasteboardImport::importableDataProfile(*pasteboard), expected) << folderFirst;
    }

    QMimeData screenshot;
    screenshot.setData(QStringLiteral("image/png"), pngBytes());
    const auto items = ZEBStaticPasteboard::fromMimeData(screenshot)->pasteboardItems();
    ASSERT_EQ(items->size(), 1);
    // The MIME name image/png has become the uniform type name public.png, which is the form the
    // import works with.
    EXPECT_EQ(items->first()->types(), QStringList{QStringLiteral("public.png")});

    QMimeData web;
    // The address ends in .jpg but is not a local file. It becomes a plain URL item and sets no
    // flag, so the ending alone does not make it an image.
    web.setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
    EXPECT_EQ(ZEBStaticPasteboard::fromMimeData(web)->pasteboardItems()->first()->types(), QStringList{NSPasteboardType::URL});
    EXPECT_EQ(ZEBPasteboardImport::importableDataProfile(*ZEBStaticPasteboard::fromMimeData(web)), Info{});
}

TEST(PasteboardImport, TextOnlyOrNothingCompletesAtOnceWithoutFolders)
{
    // Listing of the scratch root before the two runs. The same listing at the end shows that
    // neither run left a folder behind.
    const QStringList before = QDir(ZEBScratchFolder::root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const auto &pasteboard :
         {std::make_shared<ZEBStaticPasteboard>(), std::make_shared<ZEBStaticPasteboard>(QList{item({{NSPasteboardType::String, "x"}})})}) {
        ImportRun run;
        run.start(pasteboard);
        // Read right after start() without waiting, so the completion has to arrive inside the
        // call.
        EXPECT_EQ(run.outcome.calls, 1);
        EXPECT_TRUE(run.outcome.images.isEmpty());
        EXPECT_EQ(run.outcome.folder, std::nullopt);
    }
    EXPECT_EQ(QDir(ZEBScratchFolder::root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

TEST(PasteboardImport, TwoPromisedPhotosArriveInTheDestination)
{
    auto first = std::make_shared<FakeReceiver>(QList<FakeReceiver::File>{{QStringLiteral("a.jpg"), jpegBytes()}});
    auto second = std::make_shared<FakeReceiver>(QList<FakeReceiver::File>{{QStringLiteral("b.jpg"), jpegBytes()}});
    // One receiver per item, each announcing a single file. The totals of both are added up, which
    // is why progress runs from 0 of 2 to 2 of 2.
    auto pasteboard = std::make_shared<ZEBStaticPasteboard>(QList{promiseItem("public.jpeg"), promiseItem("public.jpeg")},
                                                            QList<std::shared_ptr<ZEBFilePromiseReceiver>>{first, second});
    ImportRun run;
    run.start(pasteboard);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return run.outcome.calls > 0; }));
    // Lets callbacks still queued on the main queue run, so that the last progress report has
    // arrived before it is checked.
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(run.progress.front(), std::make_pair(0, 2));
    EXPECT_EQ(run.progress.back(), std::make_pair(2, 2));
    EXPECT_EQ(names(run.outcome.images), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    EXPECT_TRUE(run.outcome.videos.isEmpty());
    ASSERT_TRUE(run.outcome.folder.has_value());
    // QFileInfo::path() cuts off the last part of a path. This check and the next therefore fix
    // the layout as reported folder, then destination, then a.jpg.
    EXPECT_EQ(QFileInfo(first->destination).path(), run.outcome.folder->toLocalFile());
    EXPECT_EQ(QFileInfo(run.outcome.images.first().toLocalFile()).path(), first->destination);
}

TEST(PasteboardImport, PromisedFilesAreReceivedClassifiedAndReported)
{
    // One receiver covers the different fates of a promised file: a good photo, a truncated one
    // reported as failed, two media files in nested subfolders, and a document that is neither
    // image nor video.
    auto receiver = std::make_shared<FakeReceiver>(QList<FakeReceiver::File>{
        {QStringLiteral("one.jpg"), jpegBytes()},
        {QStringLiteral("broken.jpg"), jpegBytes().left(20), true},
        {QStringLiteral("Album/two.png"), pngBytes()},
        {QStringLiteral("Album/deeper/clip.mov"), movieBytes()},
        {QStringLiteral("notes.pdf"), "%PDF-1.4"},
    });
    auto pasteboard = std::make_shared<ZEBStaticPasteboard>(QList{promiseItem("public.jpeg")}, QList<std::shared_ptr<ZEBFilePromiseReceiver>>{receiver});
    ImportRun run;
    run.start(pasteboard);
    // The files arrive on another queue, so nothing may have completed by the time start()
    // returns.
    EXPECT_EQ(run.outcome.calls, 0);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return run.outcome.calls > 0; }));
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(run.outcome.calls, 1);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), std::make_pair(0, 5));
    // Progress counts deliveries, not usable results. The failed photo and the document count as
    // well, giving 5 of 5 although just three files are reported.
    EXPECT_EQ(run.progress.back(), std::make_pair(5, 5));
    // The order is not that of delivery: one.jpg came first, yet the photo in the Album subfolder
    // stands ahead of it. The failed broken.jpg is missing.
    EXPECT_EQ(names(run.outcome.images), (QStringList{QStringLiteral("two.png"), QStringLiteral("one.jpg")}));
    EXPECT_EQ(names(run.outcome.videos), QStringList{QStringLiteral("clip.mov")});
    EXPECT_EQ(run.outcome.text, std::nullopt);
    ASSERT_TRUE(run.outcome.folder.has_value());
    const QString root = run.outcome.folder->toLocalFile();
    EXPECT_TRUE(QFileInfo(root).fileName().startsWith(QStringLiteral("import-")));
    EXPECT_TRUE(root.endsWith(QStringLiteral(".noindex")));
    EXPECT_EQ(QFileInfo(receiver->destination).path(), root);
    // Expects 36 characters of upper-case hex digits and hyphens, the length of a UUID: 32 digits
    // and 4 hyphens.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}$")).match(QFileInfo(receiver->destination).fileName()).hasMatch());
    // Both the root and the destination inside it must be open to their owner alone, since the
    // received files may be private.
    EXPECT_EQ(modeOf(root), 0700);
    EXPECT_EQ(modeOf(receiver->destination), 0700);
    // The slash at the end matters: without it, a sibling folder whose name merely starts the same
    // way would pass.
    for (const QUrl &url : run.outcome.images + run.outcome.videos)
        EXPECT_TRUE(url.toLocalFile().startsWith(receiver->destination + QLatin1Char('/')));
}

TEST(PasteboardImport, CancelledSilentAndEmptyPromises)
{
    // With virtual time the delivery time-out can be reached by advance() instead of real waiting.
    // The clock goes in before the first import, so that the time-out is measured on it.
    ZEBVirtualClock clock;
    clock.install();
    {
        // Cancelled from the start: no completion, not even after the time-out.
        auto receiver = std::make_shared<FakeReceiver>(QList<FakeReceiver::File>{{QStringLiteral("a.jpg"), jpegBytes()}});
        auto pasteboard = std::make_shared<ZEBStaticPasteboard>(QList{promiseItem("public.jpeg")}, QList<std::shared_ptr<ZEBFilePromiseReceiver>>{receiver});
        ImportRun run;
        run.cancelled = true;
        run.start(pasteboard);
        // Gives the fake time to write its file, so the case covers a delivery that arrives after
        // cancellation and not just one that stays away.
        ZEBTestSupport::waitUntil([&] { return QFileInfo::exists(receiver->destination + QStringLiteral("/a.jpg")); });
        clock.advance(ZEBPasteboardImport::PromiseDeliveryTimeoutSeconds + 1);
        ZEBTestSupport::drainMainQueue();
        EXPECT_EQ(run.outcome.calls, 0);
    }
    {
        // One of two files never comes: after the time-out, the one that came.
        auto receiver = std::make_shared<FakeReceiver>(QList<FakeReceiver::File>{
            {QStringLiteral("came.jpg"), jpegBytes()}, {QStringLiteral("never.jpg"), jpegBytes(), false, true}});
        auto pasteboard = std::make_shared<ZEBStaticPasteboard>(QList{promiseItem("public.jpeg")}, QList<std::shared_ptr<ZEBFilePromiseReceiver>>{receiver});
        ImportRun run;
        run.start(pasteboard);
        // The clock may move only after the first file has been counted. Otherwise the time-out
        // could pass before came.jpg was received, and the result would lack it.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !run.progress.empty() && run.progress.back() == std::make_pair(1, 2); }));
        EXPECT_EQ(run.outcome.calls, 0);
        // Stops one second short of the time-out, where nothing may complete yet. The advance by 1
        // that follows makes the sum exactly the time-out, and that must be enough.
        clock.advance(ZEBPasteboardImport::PromiseDeliveryTimeoutSeconds - 1);
        ZEBTestSupport::drainMainQueue();
        EXPECT_EQ(run.outcome.calls, 0);
        clock.advance(1);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return run.outcome.calls > 0; }));
        EXPECT_EQ(names(run.outcome.images), QStringList{QStringLiteral("came.jpg")});
        // Another full time-out passes to show that the import does not complete a second time.
        clock.advance(ZEBPasteboardImport::PromiseDeliveryTimeoutSeconds);
        ZEBTestSupport::drainMainQueue();
        EXPECT_EQ(run.outcome.calls, 1);
    }
    {
        // Receivers that announce nothing: the import goes on to the other stages at once.
        auto receiver = std::make_shared<FakeReceiver>(QList<FakeReceiver::File>{});
        auto pasteboard = std::make_shared<ZEBStaticPasteboard>(QList{promiseItem("public.jpeg")}, QList<std::shared_ptr<ZEBFilePromiseReceiver>>{receiver});
        ImportRun run;
        run.start(pasteboard);
        // The clock is not advanced in this block, so the completion cannot come from the
        // time-out.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return run.outcome.calls > 0; }));
        EXPECT_TRUE(run.outcome.images.isEmpty());
        EXPECT_EQ(run.outcome.folder, std::nullopt);
    }
    // Puts real time back for the tests that follow in this process.
    clock.uninstall();
}

TEST(PasteboardImport, DraggedFilesCompleteBeforeReturningWithTheRootFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    write(dir.path() + QStringLiteral("/Shots/a.jpg"), jpegBytes());
    write(dir.path() + QStringLiteral("/Shots/deep/er/b.png"), pngBytes());
    write(dir.path() + QStringLiteral("/Shots/clip.mp4"), movieBytes());
    // This hidden file and the picture inside the application bundle below must both be skipped;
    // neither name appears in the expected lists.
    write(dir.path() + QStringLiteral("/Shots/.hidden.jpg"), jpegBytes());
    write(dir.path() + QStringLiteral("/Shots/Viewer.app/Contents/icon.png"), pngBytes());
    write(dir.path() + QStringLiteral("/loose.jpg"), jpegBytes());
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(dir.path() + QStringLiteral("/Shots")), QUrl::fromLocalFile(dir.path() + QStringLiteral("/loose.jpg"))});

    ImportRun run;
    run.start(ZEBStaticPasteboard::fromMimeData(drop));
    // There is no wait here: dropped files are already on disk, and the import must have completed
    // when start() returns.
    ASSERT_EQ(run.outcome.calls, 1);
    // Folders are searched to any depth used here, so b.png is found two levels down. Files from
    // the folder come before loose.jpg, following the order of the drop.
    EXPECT_EQ(names(run.outcome.images), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.png"), QStringLiteral("loose.jpg")}));
    EXPECT_EQ(names(run.outcome.videos), QStringList{QStringLiteral("clip.mp4")});
    ASSERT_TRUE(run.outcome.folder.has_value());
    const QString root = run.outcome.folder->toLocalFile();
    EXPECT_TRUE(QFileInfo(root).fileName().startsWith(QStringLiteral("import-")));
    // Hidden entries are listed too, so a stray dot file would also raise the count above one.
    const QStringList inside = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_EQ(inside.size(), 1);
    // The single entry is an empty folder: the dropped files are reported from elsewhere and not
    // copied into it.
    EXPECT_TRUE(QDir(root + QLatin1Char('/') + inside.first()).isEmpty());

    // Cancelled from the start: the empty result, still before returning.
    ImportRun cancelled;
    cancelled.cancelled = true;
    cancelled.start(ZEBStaticPasteboard::fromMimeData(drop));
    // A cancelled drop still completes, with nothing in it. A cancelled promise import, by
    // contrast, does not complete at all.
    EXPECT_EQ(cancelled.outcome.calls, 1);
    EXPECT_TRUE(cancelled.outcome.images.isEmpty());
    EXPECT_EQ(cancelled.outcome.folder, std::nullopt);
}

TEST(PasteboardImport, ImageDataBecomesOnePngPerItem)
{
    QMimeData screenshot;
    screenshot.setData(QStringLiteral("image/png"), pngBytes(Qt::green, 5, 5));
    ImportRun run;
    run.start(ZEBStaticPasteboard::fromMimeData(screenshot));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return run.outcome.calls > 0; }));
    ZEBTestSupport::drainMainQueue();
    // Compares the whole list, so a repeated or extra report fails, which checking the first and
    // last would miss.
    EXPECT_EQ(run.progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
    ASSERT_EQ(run.outcome.images.size(), 1);
    const QString file = run.outcome.images.first().toLocalFile();
    // The name must be a UUID in upper case, in groups of 8, 4, 4, 4 and 12 digits, followed by
    // .png.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"))
                    .match(QFileInfo(file).fileName())
                    .hasMatch())
        << file.toStdString();
    ASSERT_TRUE(run.outcome.folder.has_value());
    // Image data is written straight into the reported folder, without the extra level that
    // promised files get.
    EXPECT_EQ(QFileInfo(file).path(), run.outcome.folder->toLocalFile());
    EXPECT_TRUE(QFileInfo(QFileInfo(file).path()).fileName().startsWith(QStringLiteral("imgdatapb-")));
    EXPECT_TRUE(QFileInfo(file).path().endsWith(QStringLiteral(".noindex")));
    EXPECT_EQ(modeOf(QFileInfo(file).path()), 0700);
    // Decodes the written file and looks at the middle pixel of the 5 by 5 image, so a file with
    // the right name but wrong content fails.
    EXPECT_EQ(QImage(file).pixelColor(2, 2), QColor(Qt::green));

    // Three items, the second text only, the third corrupt first and valid second.
    auto pasteboard = std::make_shared<ZEBStaticPasteboard>(QList{
        item({{QStringLiteral("public.png"), pngBytes()}}), item({{NSPasteboardType::String, "x"}}),
        item({{QStringLiteral("public.jpeg"), "corrupt"}, {QStringLiteral("public.png"), pngBytes(Qt::blue)}})});
    ImportRun three;
    three.start(pasteboard);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return three.outcome.calls > 0; }));
    ZEBTestSupport::drainMainQueue();
    // Each item moves the count on, including the one that holds only text. Three steps are
    // reported although two images result.
    EXPECT_EQ(three.progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    ASSERT_EQ(three.outcome.images.size(), 2);
    // The text item yields no file, so index 1 belongs to the third item. Blue shows that its
    // unreadable JPEG was passed over and the PNG beside it used.
    EXPECT_EQ(QImage(three.outcome.images[1].toLocalFile()).pixelColor(0, 0), QColor(Qt::blue));
}
