/*
 * Shows a download's finished file in one reusable window, picking the pane from the MIME type Qt
 * finds for it. A request is checked first; then showFile() clears the previous content and tries
 * picture, PDF, sound or film, and text in that order, with the plain pane as the last resort. The
 * picture, text and plain panes are built once at stack indexes 0, 1 and 2, while PDF and media
 * panes are added for one file and taken out by clearPanes(). ensureWindow() has to run before
 * showFile(), which uses window and stack unchecked. Closing the window leads to didEnd(), which
 * drops the content and keeps the window.
 */
#include "windows/preview/ZEBQuickLookPreviewer.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "windows/preview/ZEBMediaPreviewPane.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

#ifdef CORVANE_PREVIEW_PDF
#include <QPdfDocument>
#include <QPdfView>
#endif
#ifdef CORVANE_PREVIEW_MEDIA
#include <QAudioOutput>
#include <QMediaPlayer>
#endif

namespace {

// Tells the previewer when the user closes its window.
class PreviewWindow : public QWidget
{
public:
    explicit PreviewWindow(std::function<void()> closed) : m_closed(std::move(closed)) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // The base class accepts the event. Closing merely hides this window, since
        // WA_DeleteOnClose is not set, so the callback still finds its widgets alive.
        QWidget::closeEvent(event);
        if (m_closed)
            m_closed();
    }

private:
    std::function<void()> m_closed;
};

} // namespace

ZEBQuickLookPreviewer &ZEBQuickLookPreviewer::sharedPreviewer()
{
    // Made on the first call and not deleted, so no widget is torn down during static destruction,
    // when QApplication may be gone.
    static ZEBQuickLookPreviewer *previewer = new ZEBQuickLookPreviewer;
    return *previewer;
}

ZEBQuickLookPreviewer::ZEBQuickLookPreviewer() = default;
ZEBQuickLookPreviewer::~ZEBQuickLookPreviewer() = default;

bool ZEBQuickLookPreviewer::pdfSupported()
{
#ifdef CORVANE_PREVIEW_PDF
    // The same macro compiles the PDF branch of showFile(), so this answer and that branch agree
    // in any build.
    return true;
#else
    return false;
#endif
}

bool ZEBQuickLookPreviewer::mediaSupported()
{
#ifdef CORVANE_PREVIEW_MEDIA
    return true;
#else
    return false;
#endif
}

void ZEBQuickLookPreviewer::showPreviewPanelForFinishedLocalDownload(const std::shared_ptr<ZEBLocalDownload> &download,
                                                                     QWidget *view)
{
    const QUrl fileURL = download ? download->localFileURL() : QUrl();
    // A refused request returns before any state changes, so a preview already open stays as it
    // is. isFile() also turns away folders.
    if (!download || fileURL.isEmpty() || !fileURL.isLocalFile() || !QFileInfo(fileURL.toLocalFile()).isFile()) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    // The download is held weakly: if the previous one is gone, the lock gives null, which differs
    // from the new one, and its leftovers are cleared. The same download asked for again skips
    // this, but showFile() still reads the file anew.
    if (representedDownload() != download)
        didEnd();
    m_representedDownload = download;
    m_referenceView = view;
    ensureWindow();
    showFile(fileURL);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void ZEBQuickLookPreviewer::didEnd()
{
    clearPanes();
    m_representedDownload.reset();
    m_shownFile = QUrl();
    m_pane = Pane::None;
}

QRect ZEBQuickLookPreviewer::sourceFrameOnScreen() const
{
    if (!m_referenceView || !m_referenceView->window())
        return QRect();
    return QRect(m_referenceView->mapToGlobal(QPoint(0, 0)), m_referenceView->size());
}

void ZEBQuickLookPreviewer::ensureWindow()
{
    if (m_window)
        return;
    // Capturing this is sound because the shared previewer is not deleted while the program runs.
    auto *window = new PreviewWindow([this] { didEnd(); });
    window->setObjectName(QStringLiteral("ZEBQuickLookPreviewWindow"));
    window->resize(640, 520);
    // Escape closes the preview, wherever in it the focus is.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    connect(escape, &QShortcut::activated, window, &QWidget::close);
    m_stack = new QStackedWidget;
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    auto *imageScroll = new QScrollArea;
    imageScroll->setAlignment(Qt::AlignCenter);
    // The label fills the area, which centres a small picture; a larger one keeps its own size and
    // scrolls.
    imageScroll->setWidgetResizable(true);
    m_imageView = new QLabel;
    m_imageView->setAlignment(Qt::AlignCenter);
    imageScroll->setWidget(m_imageView);
    m_stack->addWidget(imageScroll);

    m_textView = new QPlainTextEdit;
    m_textView->setReadOnly(true);
    m_textView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_stack->addWidget(m_textView);

    auto *plain = new QWidget;
    auto *plainLayout = new QVBoxLayout(plain);
    m_plainIcon = new QLabel;
    m_plainIcon->setAlignment(Qt::AlignCenter);
    m_plainText = new QLabel;
    m_plainText->setAlignment(Qt::AlignCenter);
    // Without this a file name such as "<b>x</b>.bin" would be taken for rich text and shown as
    // markup.
    m_plainText->setTextFormat(Qt::PlainText);
    plainLayout->addStretch(1);
    plainLayout->addWidget(m_plainIcon);
    plainLayout->addWidget(m_plainText);
    plainLayout->addStretch(1);
    m_stack->addWidget(plain);
    // Set last: a non-null m_window tells the early return above that the stack and the fixed
    // panes exist.
    m_window = window;
}

// Also runs before the first window exists, through didEnd(), hence the null checks. The removed
// panes die later in the event loop, but the document and player are deleted here at once; the
// media pane holds its player in a QPointer, which then turns null.
void ZEBQuickLookPreviewer::clearPanes()
{
#ifdef CORVANE_PREVIEW_MEDIA
    if (auto *player = qobject_cast<QMediaPlayer *>(m_player))
        player->stop();
#endif
    if (m_pdfPane) {
        m_stack->removeWidget(m_pdfPane);
        m_pdfPane->deleteLater();
        m_pdfPane = nullptr;
    }
    if (m_mediaPane) {
        m_stack->removeWidget(m_mediaPane);
        m_mediaPane->deleteLater();
        m_mediaPane = nullptr;
    }
    delete m_pdfDocument;
    m_pdfDocument = nullptr;
    delete m_player;
    m_player = nullptr;
    if (m_imageView)
        m_imageView->clear();
    if (m_textView)
        m_textView->clear();
}

void ZEBQuickLookPreviewer::showFile(const QUrl &fileURL)
{
    clearPanes();
    m_shownFile = fileURL;
    const QString path = fileURL.toLocalFile();
    m_window->setWindowTitle(QFileInfo(path).fileName());
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);

    if (mime.name().startsWith(QLatin1String("image/"))) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        // A null image means Qt could not read the file. It falls through to the later checks, so
        // an unreadable SVG, which is XML, can still show as text.
        if (!image.isNull()) {
            m_imageView->setPixmap(QPixmap::fromImage(image));
            m_stack->setCurrentIndex(0);
            m_pane = Pane::Image;
            return;
        }
    }
#ifdef CORVANE_PREVIEW_PDF
    if (mime.inherits(QStringLiteral("application/pdf"))) {
        auto *document = new QPdfDocument(this);
        if (document->load(path) == QPdfDocument::Error::None && document->pageCount() > 0) {
            auto *view = new QPdfView;
            view->setDocument(document);
            view->setPageMode(QPdfView::PageMode::MultiPage);
            view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
            m_pdfDocument = document;
            m_pdfPane = view;
            // addWidget() returns the new index: 3, as the fixed panes hold 0 to 2 and
            // clearPanes() took out any earlier extra pane.
            m_stack->setCurrentIndex(m_stack->addWidget(view));
            m_pane = Pane::Pdf;
            return;
        }
        // The previewer is its parent, so a rejected document would otherwise stay alive as long
        // as the previewer.
        delete document;
    }
#endif
#ifdef CORVANE_PREVIEW_MEDIA
    if (mime.name().startsWith(QLatin1String("audio/")) || mime.name().startsWith(QLatin1String("video/"))) {
        auto *player = new QMediaPlayer(this);
        auto *audio = new QAudioOutput(player);
        player->setAudioOutput(audio);
        const QFileInfo info(path);
        const bool picture = mime.name().startsWith(QLatin1String("video/"));
        auto *pane = new ZEBMediaPreviewPane(
            player, picture, ZEBCorvaneCommonsWidgets::iconForFileType(mime.name(), QSize(128, 128)),
            info.fileName() + QLatin1Char('\n') + ZEBCorvaneCommons::localizedStringFromBytes(info.size())
                + QLatin1Char('\n') + (mime.comment().isEmpty() ? mime.name() : mime.comment()));
        player->setSource(fileURL);
        m_player = player;
        m_mediaPane = pane;
        m_stack->setCurrentIndex(m_stack->addWidget(pane));
        m_pane = Pane::Media;
        // As the panel of the desktop this stands for: a sound or a film plays as it opens.
        player->play();
        return;
    }
#endif
    if (mime.inherits(QStringLiteral("text/plain"))) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Reads no more than 1,048,576 bytes, so a file of 3 MiB shows its first third. Bytes
            // that are not valid UTF-8 come out as replacement characters, as does a character cut
            // in two at the limit.
            m_textView->setPlainText(QString::fromUtf8(file.read(textLimit)));
            m_stack->setCurrentIndex(1);
            m_pane = Pane::Text;
            return;
        }
    }
    showPlainPane(path, mime.name(), mime.comment());
}

void ZEBQuickLookPreviewer::showPlainPane(const QString &path, const QString &mimeName, const QString &mimeComment)
{
    const QFileInfo info(path);
    const QImage icon = ZEBCorvaneCommonsWidgets::iconForFileType(mimeName, QSize(128, 128));
    m_plainIcon->setPixmap(QPixmap::fromImage(icon));
    m_plainText->setText(info.fileName() + QLatin1Char('\n') + ZEBCorvaneCommons::localizedStringFromBytes(info.size())
                         + QLatin1Char('\n') + (mimeComment.isEmpty() ? mimeName : mimeComment));
    m_stack->setCurrentIndex(2);
    m_pane = Pane::Plain;
}

int ZEBQuickLookPreviewer::pdfPageCount() const
{
#ifdef CORVANE_PREVIEW_PDF
    // The member is a plain QObject pointer, which lets the header do without the PDF module. The
    // cast gives null when no PDF is shown, and the count is then 0.
    if (auto *document = qobject_cast<QPdfDocument *>(m_pdfDocument))
        return document->pageCount();
#endif
    return 0;
}

bool ZEBQuickLookPreviewer::hasMediaPlayer() const
{
    return m_player != nullptr;
}

qint64 ZEBQuickLookPreviewer::mediaPosition() const
{
#ifdef CORVANE_PREVIEW_MEDIA
    if (auto *player = qobject_cast<QMediaPlayer *>(m_player))
        return player->position();
#endif
    return 0;
}

bool ZEBQuickLookPreviewer::mediaIsPlaying() const
{
#ifdef CORVANE_PREVIEW_MEDIA
    if (auto *player = qobject_cast<QMediaPlayer *>(m_player))
        return player->playbackState() == QMediaPlayer::PlayingState;
#endif
    return false;
}
