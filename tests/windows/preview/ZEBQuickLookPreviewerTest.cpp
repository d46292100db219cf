/*
 * Drives the shared previewer with real files in a temporary folder: a picture, a PDF, text,
 * markup, sound, film and random bytes. The fixture wraps each file in a finished download record,
 * a test shows that record, and the previewer is then asked which pane it chose and what it holds.
 * All tests use the same previewer object, so TearDown closes and ends whatever a test left open.
 * Refusals are noticed through an alert sound handler that counts its calls. PDF and media
 * expectations depend on what the previewer says it supports.
 */
#include "ZEBTestSupport.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "windows/preview/ZEBMediaPreviewPane.h"
#include "windows/preview/ZEBQuickLookPreviewer.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class Previewer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The handler captures the fixture, so TearDown has to clear it; a later beep would
        // otherwise write to a destroyed object.
        ZEBCorvaneCommons::setAlertSoundHandler([this] { ++beeps; });
    }
    void TearDown() override
    {
        if (QWidget *window = ZEBQuickLookPreviewer::sharedPreviewer().window())
            window->close();
        // This runs even when there is no window or the test has already closed it, so didEnd()
        // has to accept having nothing left to end.
        ZEBQuickLookPreviewer::sharedPreviewer().didEnd();
        ZEBCorvaneCommons::setAlertSoundHandler({});
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        // A failed assertion here leaves only write(), not the calling test. On success the file
        // is closed when the function returns, so the bytes can be read by the previewer straight
        // away.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        // A file that can't be opened reads as empty, the same as a file without content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::shared_ptr<ZEBLocalDownload> finished(const QString &name)
    {
        auto download = std::make_shared<ZEBLocalDownload>();
        download->setRecordID(name);
        download->setFilename(name);
        // State 6 is the one shown as finished; the beep test uses state 4, which is refused.
        download->setDownloadState(ZEBDownloadState(6));
        download->setLocalFileURL(QUrl::fromLocalFile(path(name)));
        return download;
    }
    // Builds a mono 16-bit WAV at 8000 samples a second. The default 800 samples last a tenth of a
    // second and take 1600 bytes after a 44-byte header.
    QByteArray wav(quint32 samples = 800) const
    {
        QByteArray data;
        QDataStream out(&data, QIODevice::WriteOnly);
        // QDataStream writes big-endian unless told otherwise, and WAV numbers are little-endian.
        // The chunk names go through writeRawData() because it adds no length prefix.
        out.setByteOrder(QDataStream::LittleEndian);
        out.writeRawData("RIFF", 4);
        // The size leaves out the first 8 bytes of the file: 36 remaining header bytes plus the
        // samples, so 1636 for 800 samples.
        out << quint32(36 + samples * 2);
        out.writeRawData("WAVEfmt ", 8);
        // The byte rate and block size must agree with the format: 8000 samples of 2 bytes on one
        // channel give 16000 bytes a second and blocks of 2.
        out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
        out.writeRawData("data", 4);
        out << quint32(samples * 2);
        // The values climb from 0 to 19000, within qint16, and start again every 20 samples, which
        // makes a 400 Hz tone.
        for (quint32 i = 0; i < samples; ++i)
            out << qint16((i % 20) * 1000);
        return data;
    }

    // TearDown runs before the members are destroyed, so the preview has ended by the time its
    // files and the anchor go away.
    QTemporaryDir dir;
    QWidget anchor;
    int beeps = 0;
};

} // namespace

TEST_F(Previewer, EachKindOfFileGetsItsPane)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    ASSERT_TRUE(image.save(path(QStringLiteral("picture.png"))));
    {
        // The inner block matters: the painter is destroyed first, then the writer, so the PDF is
        // complete on disk before it is previewed.
        QPdfWriter pdf(path(QStringLiteral("two.pdf")));
        QPainter painter(&pdf);
        painter.drawText(100, 100, QStringLiteral("first"));
        pdf.newPage();
        painter.drawText(100, 100, QStringLiteral("second"));
    }
    write(QStringLiteral("notes.txt"), "plain words\nsecond line\n");
    write(QStringLiteral("page.html"), "<html><body><script>document.title='ran'</script><b>hi</b></body></html>");
    write(QStringLiteral("tone.wav"), wav());
    QByteArray noise(4096, '\0');
    for (char &byte : noise)
        byte = char(QRandomGenerator::global()->bounded(256));
    // Fixing the first two bytes keeps the random data from opening by chance with a signature
    // such as the BM of a bitmap.
    noise[0] = '\x01';
    noise[1] = '\x02';
    write(QStringLiteral("noise.bin"), noise);

    ZEBQuickLookPreviewer &previewer = ZEBQuickLookPreviewer::sharedPreviewer();
    using Pane = ZEBQuickLookPreviewer::Pane;
    const bool pdf = ZEBQuickLookPreviewer::pdfSupported();
    const bool media = ZEBQuickLookPreviewer::mediaSupported();
    struct Case {
        const char *name;
        Pane pane;
    };
    // Where PDF or media support is missing, the same file is expected in the plain pane instead
    // of being refused.
    const Case cases[] = {
        {"picture.png", Pane::Image},
        {"two.pdf", pdf ? Pane::Pdf : Pane::Plain},
        {"notes.txt", Pane::Text},
        {"page.html", Pane::Text},
        {"tone.wav", media ? Pane::Media : Pane::Plain},
        {"noise.bin", Pane::Plain},
    };
    // Nothing is closed between cases, so each show also has to replace the pane of the file
    // before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto download = finished(QString::fromLatin1(c.name));
        previewer.showPreviewPanelForFinishedLocalDownload(download, &anchor);
        EXPECT_EQ(previewer.pane(), c.pane);
        EXPECT_EQ(previewer.representedDownload(), download);
        EXPECT_TRUE(previewer.window()->isVisible());
        switch (c.pane) {
        case Pane::Image: {
            const QImage shown = previewer.imageView()->pixmap().toImage();
            // The picture must arrive unscaled. PNG is lossless, so the colour can then be
            // compared exactly.
            ASSERT_EQ(shown.size(), QSize(40, 30));
            EXPECT_EQ(shown.pixelColor(5, 5), QColor(10, 200, 30));
            break;
        }
        case Pane::Pdf:
            EXPECT_EQ(previewer.pdfPageCount(), 2);
            break;
        case Pane::Text:
            // Markup shows as its source: nothing in it runs.
            EXPECT_EQ(previewer.textView()->toPlainText(), QString::fromUtf8(read(QString::fromLatin1(c.name))));
            EXPECT_TRUE(previewer.textView()->isReadOnly());
            break;
        case Pane::Media:
            EXPECT_TRUE(previewer.hasMediaPlayer());
            break;
        case Pane::Plain:
            EXPECT_TRUE(previewer.plainPaneText()->text().startsWith(QString::fromLatin1(c.name)));
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(beeps, 0);
    // No web engine anywhere in the window.
    for (QObject *child : previewer.window()->findChildren<QObject *>())
        EXPECT_FALSE(QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("WebEngine")));
    // The log tells which of the optional panes this run really covered.
    std::printf("preview panes: pdf=%d media=%d\n", int(pdf), int(media));
}

TEST_F(Previewer, MissingOrUnfinishedDownloadsOnlyBeep)
{
    ZEBQuickLookPreviewer &previewer = ZEBQuickLookPreviewer::sharedPreviewer();
    previewer.showPreviewPanelForFinishedLocalDownload(nullptr, &anchor);
    // The counter is not reset between calls, so each refusal must add exactly one beep.
    EXPECT_EQ(beeps, 1);
    auto unfinished = std::make_shared<ZEBLocalDownload>();
    unfinished->setDownloadState(ZEBDownloadState(4));
    previewer.showPreviewPanelForFinishedLocalDownload(unfinished, &anchor);
    EXPECT_EQ(beeps, 2);
    // A request of another Mac reaches the hook as no local download at all.
    std::shared_ptr<ZEBDownload> remote = std::make_shared<ZEBDownload>();
    // The object is a plain ZEBDownload, so the cast yields null and the call takes the same path
    // as the first one.
    previewer.showPreviewPanelForFinishedLocalDownload(std::dynamic_pointer_cast<ZEBLocalDownload>(remote), &anchor);
    EXPECT_EQ(beeps, 3);
    EXPECT_EQ(previewer.pane(), ZEBQuickLookPreviewer::Pane::None);
}

TEST_F(Previewer, ASecondShowReplacesTheFileAndClosingEnds)
{
    write(QStringLiteral("a.txt"), "first file");
    write(QStringLiteral("b.txt"), "second file");
    ZEBQuickLookPreviewer &previewer = ZEBQuickLookPreviewer::sharedPreviewer();
    auto first = finished(QStringLiteral("a.txt"));
    auto second = finished(QStringLiteral("b.txt"));
    previewer.showPreviewPanelForFinishedLocalDownload(first, &anchor);
    QWidget *window = previewer.window();
    previewer.showPreviewPanelForFinishedLocalDownload(second, &anchor);
    // The window is kept and refilled: the second show must return the same pointer, not a new
    // window.
    EXPECT_EQ(previewer.window(), window);
    EXPECT_EQ(previewer.representedDownload(), second);
    EXPECT_EQ(previewer.textView()->toPlainText(), QStringLiteral("second file"));
    EXPECT_EQ(previewer.shownFile(), QUrl::fromLocalFile(path(QStringLiteral("b.txt"))));

    // Closing the window must be enough to end the preview; the test doesn't call didEnd() itself
    // before checking.
    window->close();
    EXPECT_EQ(previewer.representedDownload(), nullptr);
    EXPECT_EQ(previewer.pane(), ZEBQuickLookPreviewer::Pane::None);
}

// A sound and a film play as their preview opens, the film in its picture,
// the sound beside its file's description; the button pauses and plays on;
// Escape closes the window and ends the preview.
TEST_F(Previewer, SoundsAndFilmsPlayAndEscapeCloses)
{
    if (!ZEBQuickLookPreviewer::mediaSupported())
        GTEST_SKIP() << "built without the multimedia modules";
    // Two seconds of each, made now: a tone, and a film with its own sound.
    write(QStringLiteral("tone.wav"), wav(16000));
    QProcess ffmpeg;
    // The lavfi inputs generate picture and tone inside ffmpeg, so no sample film is needed, but
    // the program must be found on the path.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc=duration=2:size=320x240:rate=25"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"),
                  QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                  QStringLiteral("-shortest"), path(QStringLiteral("clip.mp4"))});
    // This is also false when ffmpeg could not be started, so the exit code is looked at only
    // after a real run.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    ZEBQuickLookPreviewer &previewer = ZEBQuickLookPreviewer::sharedPreviewer();
    for (const char *name : {"tone.wav", "clip.mp4"}) {
        SCOPED_TRACE(name);
        const bool film = QByteArray(name).endsWith(".mp4");
        auto download = finished(QString::fromLatin1(name));
        previewer.showPreviewPanelForFinishedLocalDownload(download, &anchor);
        ASSERT_EQ(previewer.pane(), ZEBQuickLookPreviewer::Pane::Media);
        auto *pane = qobject_cast<ZEBMediaPreviewPane *>(previewer.mediaPane());
        ASSERT_NE(pane, nullptr);
        // The picture view exists for the film alone; for a sound it must be null.
        EXPECT_EQ(pane->pictureView() != nullptr, film);
        if (!film) {
            ASSERT_NE(pane->descriptionLabel(), nullptr);
            EXPECT_TRUE(pane->descriptionLabel()->text().startsWith(QStringLiteral("tone.wav\n")));
        }
        // Playback starts asynchronously, so the test waits up to 20 seconds. Requiring a position
        // past 200 shows that the clip advances and isn't merely reported as playing.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return previewer.mediaIsPlaying() && previewer.mediaPosition() > 200; },
                                              20000))
            << "playing " << previewer.mediaIsPlaying() << " at " << previewer.mediaPosition();
        EXPECT_GT(pane->positionSlider()->maximum(), 1000);

        QTest::mouseClick(pane->playButton(), Qt::LeftButton);
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !previewer.mediaIsPlaying(); }));
        // The position is read after the pause has taken effect. Playing on must then get past it,
        // so a button that only changes the reported state fails.
        const qint64 paused = previewer.mediaPosition();
        QTest::mouseClick(pane->playButton(), Qt::LeftButton);
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return previewer.mediaIsPlaying() && previewer.mediaPosition() > paused; },
                                              20000));

        QWidget *window = previewer.window();
        window->activateWindow();
        // Without an active window QApplication::focusWidget() is null, so activation is awaited
        // before the key is sent. Escape goes to the focused control, as it would for a user, and
        // still has to reach the window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(previewer.representedDownload(), nullptr);
        // The player must be gone along with the window, so the film's turn starts without the
        // sound's player.
        EXPECT_FALSE(previewer.hasMediaPlayer());
    }
}
