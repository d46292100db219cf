/*
 * Sets up a small desktop from handwritten application entries and checks which of them the Open
 * With menu offers for a file and which command a chosen item starts. The entries and their index
 * are written once for the suite, while each test gets its own folder, text file and recording
 * launcher, whose list of started commands the tests read. One test adds a software centre to the
 * shared desktop and has to remove it again. The remaining tests do without that desktop and cover
 * file type icons, quitting, the loading sheet, image tinting and the clipboard link.
 */
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/workspace/ZEBApplicationRegistry.h"
#include "platform/workspace/ZEBProcessLauncher.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>

#include "ZEBFileDialogDriver.h"
#include "ZEBTestSupport.h"
#include "ZEBRecordingLauncher.h"

#include <gtest/gtest.h>

namespace {

// Creates the missing folders first, since opening a file does not. A failed assertion leaves only
// this function: the failure is recorded, but the caller goes on. The content is on disk once the
// file object is destroyed at the end.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Builds the smallest entry these tests need. The MIME types are a list in which each one ends
// with a semicolon, and exec may hold placeholders such as %f, which a launch replaces with the
// file.
QByteArray desktopEntry(const char *name, const char *exec, const char *mimeTypes)
{
    return QByteArray("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=" + exec + "\nMimeType=" + mimeTypes + "\n";
}

// The desktop's applications, isolated in this test's private data folders.
class OpenWith : public ::testing::Test
{
protected:
    // Runs once, before the suite's first test. XDG_DATA_HOME and XDG_CONFIG_HOME must already
    // point to private folders by then, because the entries and the default application are
    // written straight into them.
    static void SetUpTestSuite()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        const QString apps = data + QStringLiteral("/applications/");
        // Only our own entries, no system ones; the system's MIME database stays.
        const QString system = data + QStringLiteral("/system");
        QDir().mkpath(system);
        // XDG_DATA_DIRS below replaces the system's folders altogether, so the MIME database has
        // to be linked into the one folder that it names.
        QFile::link(QStringLiteral("/usr/share/mime"), system + QStringLiteral("/mime"));
        qputenv("XDG_DATA_DIRS", system.toUtf8());
        // Two entries can open text, one names a program that does not exist, and one takes images
        // only. The two text entries differ in their placeholder: %f stands for a local path, %U
        // for URLs, which is why the tests expect different arguments.
        write(apps + QStringLiteral("zeta-viewer.desktop"), desktopEntry("Zeta Viewer", "true %f", "text/plain;"));
        write(apps + QStringLiteral("Alpha-editor.desktop"), desktopEntry("Alpha Editor", "true --edit %U", "text/plain;"));
        write(apps + QStringLiteral("broken.desktop"), desktopEntry("Broken", "no-such-program-zeb %f", "text/plain;"));
        write(apps + QStringLiteral("images.desktop"), desktopEntry("Images", "true %f", "image/png;"));
        write(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
              "[Default Applications]\ntext/plain=zeta-viewer.desktop\n");
        // The desktop's index of which entry takes which type, as installing applications leaves it.
        QProcess::execute(QStringLiteral("update-desktop-database"), {apps});
    }

    void SetUp() override
    {
        file = dir.filePath(QStringLiteral("notes.txt"));
        write(file, "hello\n");
    }

    // New for each test, so the first command a test starts is at index 0.
    RecordingLauncher launcher;
    QTemporaryDir dir;
    QString file;
    QString apps() const { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/"); }
};

} // namespace

TEST_F(OpenWith, ApplicationsSortedDefaultFirstAndRunnableOnly)
{
    QUrl defaultApp;
    // The default application is reported through the second argument and also stays in the sorted
    // list.
    const QList<QUrl> list = ZEBCorvaneCommonsWidgets::URLsOfApplicationsForOpeningFileURL(QUrl::fromLocalFile(file), &defaultApp);
    EXPECT_EQ(defaultApp, QUrl::fromLocalFile(apps() + QStringLiteral("zeta-viewer.desktop")));
    // Two of the four entries remain: "Broken" has no program to run and "Images" does not take
    // text.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].fileName(), QStringLiteral("Alpha-editor.desktop"));
    EXPECT_EQ(list[1].fileName(), QStringLiteral("zeta-viewer.desktop"));

    std::unique_ptr<QMenu> menu(ZEBCorvaneCommonsWidgets::openWithMenuForFileAtURL(QUrl::fromLocalFile(file)));
    ASSERT_TRUE(menu);
    const QList<QAction *> actions = menu->actions();
    // The default, a separator, the other application, a separator and "Other…". The default is
    // not repeated among the others.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(),
              QStringLiteral("Zeta Viewer (%1)").arg(ZEBLocalizedText::text(QStringLiteral("OpenWithMenuDefaultAppAppendix"))));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Alpha Editor"));
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), ZEBLocalizedText::text(QStringLiteral("OpenWithMenuOther")));

    // Choosing an application runs its command with the file as one argument.
    actions[2]->trigger();
    ASSERT_EQ(launcher.started.size(), 1);
    EXPECT_EQ(launcher.started[0], (QStringList{QStringLiteral("true"), QStringLiteral("--edit"), QUrl::fromLocalFile(file).toString()}));

    // "Other…" asks in Qt's own file dialog; the entry chosen there opens the file.
    actions[4]->trigger();
    // The panel is open once trigger() has returned, so it must not block in an event loop of its
    // own; otherwise the test could not get here to choose in it.
    QFileDialog *panel = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            panel = dialog;
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(ZEBTestSupport::chooseInFileDialog(panel, apps() + QStringLiteral("zeta-viewer.desktop")));
    ASSERT_EQ(launcher.started.size(), 2);
    // This entry uses %f, so it gets a plain path where the other got a URL.
    EXPECT_EQ(launcher.started[1], (QStringList{QStringLiteral("true"), QUrl::fromLocalFile(file).toLocalFile()}));
}

TEST_F(OpenWith, NoApplicationNoMenuAndPanelFilter)
{
    const QString unknown = dir.filePath(QStringLiteral("data.zebunknown"));
    // The length is given because the first byte is zero; read as a C string, the content would be
    // empty.
    write(unknown, QByteArray("\x00\x01\x02", 3));
    // With no application for the type there is no menu at all, not one holding only "Other…".
    EXPECT_EQ(ZEBCorvaneCommonsWidgets::openWithMenuForFileAtURL(QUrl::fromLocalFile(unknown)), nullptr);
    EXPECT_EQ(ZEBCorvaneCommonsWidgets::openWithMenuForFileAtURL(QUrl()), nullptr);

    const QUrl textFile = QUrl::fromLocalFile(file);
    // Folders stay enabled so that the user can move through them. Of the files, an entry that
    // takes the type is enabled, while one for another type and a file that is no application are
    // not.
    EXPECT_TRUE(ZEBCorvaneCommonsWidgets::panelShouldEnableURL(textFile, QUrl::fromLocalFile(dir.path())));
    EXPECT_TRUE(ZEBCorvaneCommonsWidgets::panelShouldEnableURL(textFile, QUrl::fromLocalFile(apps() + QStringLiteral("zeta-viewer.desktop"))));
    EXPECT_FALSE(ZEBCorvaneCommonsWidgets::panelShouldEnableURL(textFile, QUrl::fromLocalFile(apps() + QStringLiteral("images.desktop"))));
    EXPECT_FALSE(ZEBCorvaneCommonsWidgets::panelShouldEnableURL(textFile, textFile));
}

// The software centre is offered only on a desktop that has one, and is
// asked for applications of the file's type.
TEST_F(OpenWith, TheSoftwareCentreItemIsThereOnlyWithACentre)
{
    const QUrl textFile = QUrl::fromLocalFile(file);
    auto centreItem = [](QMenu *menu) { return menu->findChild<QAction *>(QStringLiteral("openWithMenuAppStoreItem")); };
    auto hasCentre = [] { return ZEBApplicationRegistry::defaultApplicationForURIScheme(QStringLiteral("appstream")).has_value(); };
    // Stops here if a centre is already registered, since the first half would then prove nothing.
    ASSERT_FALSE(hasCentre());
    std::unique_ptr<QMenu> without(ZEBCorvaneCommonsWidgets::openWithMenuForFileAtURL(textFile));
    ASSERT_TRUE(without);
    EXPECT_EQ(centreItem(without.get()), nullptr);

    // A centre installs itself as the handler of appstream: links.
    const QString centre = apps() + QStringLiteral("fake-centre.desktop");
    write(centre, desktopEntry("Fake Centre", "true %u", "x-scheme-handler/appstream;"));
    QProcess::execute(QStringLiteral("update-desktop-database"), {apps()});
    // The registry may notice the rebuilt index only after a while, so the test waits instead of
    // asking once.
    ASSERT_TRUE(ZEBTestSupport::waitUntil(hasCentre));
    // A menu reflects the desktop as it was when built, so a new one is made after each change.
    std::unique_ptr<QMenu> with(ZEBCorvaneCommonsWidgets::openWithMenuForFileAtURL(textFile));
    ASSERT_TRUE(with);
    QAction *item = centreItem(with.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), ZEBLocalizedText::text(QStringLiteral("OpenWithMenuAppStore")));
    // After the applications' separator, before "Other…".
    const QList<QAction *> actions = with->actions();
    // The checks below count back from the end and need at least three items.
    ASSERT_GE(actions.size(), 3);
    EXPECT_TRUE(actions[actions.size() - 3]->isSeparator());
    EXPECT_EQ(actions[actions.size() - 2], item);
    EXPECT_EQ(actions.last()->text(), ZEBLocalizedText::text(QStringLiteral("OpenWithMenuOther")));

    // Choosing it hands the centre one argument: an appstream: link naming the type.
    item->trigger();
    ASSERT_EQ(launcher.started.size(), 1);
    // The link carries the type of notes.txt, not its address.
    EXPECT_EQ(launcher.started[0], (QStringList{QStringLiteral("true"), QStringLiteral("appstream:?mediatype=text/plain")}));

    // The centre removed again: the item goes with it.
    QFile::remove(centre);
    QProcess::execute(QStringLiteral("update-desktop-database"), {apps()});
    // The tests share one applications folder, so a centre left behind would also add an item to
    // the menus of tests that run later.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !hasCentre(); }));
    std::unique_ptr<QMenu> after(ZEBCorvaneCommonsWidgets::openWithMenuForFileAtURL(textFile));
    EXPECT_EQ(centreItem(after.get()), nullptr);
}

TEST(CommonsWidgets, FileTypeIconsAreNeverEmptyAndCached)
{
    const QImage generic = ZEBCorvaneCommonsWidgets::iconForFileType(QString(), QSize(32, 32));
    ASSERT_FALSE(generic.isNull());
    // The size is an upper limit, as a picture need not be square.
    EXPECT_LE(generic.width(), 32);
    EXPECT_LE(generic.height(), 32);
    // An equal cache key means the same image data was handed out again, not merely an equal
    // picture.
    EXPECT_EQ(ZEBCorvaneCommonsWidgets::iconForFileType(QString(), QSize(32, 32)).cacheKey(), generic.cacheKey());
    // A file extension, a uniform type identifier, a MIME type and an unknown name are all
    // accepted.
    for (const char *type : {"pdf", "public.image", "text/plain", "no-such-type-zeb"})
        EXPECT_FALSE(ZEBCorvaneCommonsWidgets::iconForFileType(QString::fromLatin1(type), QSize(16, 16)).isNull()) << type;
}

TEST(CommonsWidgets, QuittingWaitsForIconsStillBeingDrawn)
{
    ZEBCorvaneCommonsWidgets::install();
    // Written on the queue's thread and read on this one, hence atomic.
    std::atomic<bool> drawn = false;
    // Stands for an icon whose drawing is still under way when the user quits.
    ZEBCorvaneCommons::utilitySerialQueue().async([&drawn] {
        // Long enough that the quit below comes while this is still running; without the wait,
        // drawn would still be false at the check.
        QThread::msleep(300);
        drawn = true;
    });
    // Quitting before exec() would have no effect, so it is queued to happen once the loop runs.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    EXPECT_TRUE(drawn) << "the event loop ended while an icon was still being drawn";
}

TEST(CommonsWidgets, LoadingSheetLabels)
{
    // The subtitle here is null, which differs from the empty string further down: null leaves the
    // label as it is, empty hides it.
    std::unique_ptr<QDialog> sheet(ZEBCorvaneCommonsWidgets::loadingSheetWindowWithTitle(QStringLiteral("Deleting"), QString()));
    auto *title = sheet->findChild<QLabel *>(QStringLiteral("tag1"));
    auto *subtitle = sheet->findChild<QLabel *>(QStringLiteral("tag2"));
    ASSERT_TRUE(title && subtitle);
    EXPECT_EQ(title->text(), QStringLiteral("Deleting"));
    // The sheet is never shown, so isVisible() would be false for its labels in any case;
    // isHidden() tells whether the label itself was hidden.
    EXPECT_FALSE(subtitle->isHidden()); // an absent subtitle is left alone

    std::unique_ptr<QDialog> empty(ZEBCorvaneCommonsWidgets::loadingSheetWindowWithTitle(QStringLiteral("T"), QStringLiteral("")));
    EXPECT_TRUE(empty->findChild<QLabel *>(QStringLiteral("tag2"))->isHidden());
    std::unique_ptr<QDialog> full(ZEBCorvaneCommonsWidgets::loadingSheetWindowWithTitle(QStringLiteral("T"), QStringLiteral("Sub")));
    EXPECT_EQ(full->findChild<QLabel *>(QStringLiteral("tag2"))->text(), QStringLiteral("Sub"));
    EXPECT_FALSE(full->findChild<QLabel *>(QStringLiteral("tag2"))->isHidden());
}

TEST(CommonsWidgets, TintedImageKeepsTransparency)
{
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixelColor(1, 1, Qt::black);
    const QImage tinted = ZEBCorvaneCommonsWidgets::tintedTemplateImage(image, Qt::red, QStringLiteral("dot"));
    // The colour comes from the tint and the transparency from the original pixel.
    EXPECT_EQ(tinted.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(ZEBCorvaneCommonsWidgets::tintedTemplateImage(QImage(), Qt::red, QStringLiteral("x")).isNull());
}

TEST(CommonsWidgets, ClipboardLink)
{
    // The space is deliberate: the text must still be taken as a link, with the space encoded as
    // %20. The fully encoded form is compared because the default one would show a plain space.
    QApplication::clipboard()->setText(QStringLiteral("https://example.org/from clipboard.zip"));
    EXPECT_EQ(ZEBCorvaneCommonsWidgets::URLOnDefaultPasteboard().toString(QUrl::FullyEncoded),
              QStringLiteral("https://example.org/from%20clipboard.zip"));
}
