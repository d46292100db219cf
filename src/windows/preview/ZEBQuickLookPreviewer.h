#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QWidget;
class ZEBLocalDownload;

// Previews the finished file of a download on this Mac in a window of its
// own. It never runs what it shows: no web engine, no outside previewer, no
// script; markup shows as text and images are read within Qt's allocation
// limit; sounds and films play as they open. PDF and audio/video panes need
// their Qt modules; without them such files get the plain pane (icon, name,
// size and type). Escape closes the window.
class ZEBQuickLookPreviewer : public QObject
{
    Q_OBJECT
public:
    enum class Pane { None, Image, Pdf, Text, Media, Plain };

    static ZEBQuickLookPreviewer &sharedPreviewer();

    // Beeps for a missing download or one without a finished local file;
    // otherwise shows its file, replacing any file shown before.
    void showPreviewPanelForFinishedLocalDownload(const std::shared_ptr<ZEBLocalDownload> &download, QWidget *view);
    // Forgets the previewed file (the window closed).
    void didEnd();

    std::shared_ptr<ZEBLocalDownload> representedDownload() const { return m_representedDownload.lock(); }
    QWidget *referenceView() const { return m_referenceView; }
    // Where the window zooms from: the reference view on screen, else empty.
    QRect sourceFrameOnScreen() const;

    // What shows now (tests).
    QWidget *window() const { return m_window; }
    Pane pane() const { return m_pane; }
    QUrl shownFile() const { return m_shownFile; }
    QLabel *imageView() const { return m_imageView; }
    QPlainTextEdit *textView() const { return m_textView; }
    QLabel *plainPaneText() const { return m_plainText; }
    int pdfPageCount() const;
    bool hasMediaPlayer() const;
    bool mediaIsPlaying() const;
    qint64 mediaPosition() const;
    QWidget *mediaPane() const { return m_mediaPane; }

    static bool pdfSupported();
    static bool mediaSupported();
    // Text panes show at most this many bytes.
    static constexpr qint64 textLimit = 1024 * 1024;

private:
    ZEBQuickLookPreviewer();
    ~ZEBQuickLookPreviewer() override;
    void ensureWindow();
    void clearPanes();
    void showFile(const QUrl &fileURL);
    void showPlainPane(const QString &path, const QString &mimeName, const QString &mimeComment);

    std::weak_ptr<ZEBLocalDownload> m_representedDownload;
    QPointer<QWidget> m_referenceView;
    QPointer<QWidget> m_window;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_imageView = nullptr;
    QPlainTextEdit *m_textView = nullptr;
    QLabel *m_plainIcon = nullptr;
    QLabel *m_plainText = nullptr;
    QWidget *m_pdfPane = nullptr;
    QWidget *m_mediaPane = nullptr;
    QObject *m_pdfDocument = nullptr;
    QObject *m_player = nullptr;
    Pane m_pane = Pane::None;
    QUrl m_shownFile;
};
