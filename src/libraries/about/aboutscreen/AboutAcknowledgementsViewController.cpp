/*
 * Shows the main bundle's RTF acknowledgements in a dialog with a Done button. The constructor
 * lays out empty widgets; viewDidLoad() reads the document, recolours it for the palette and hands
 * a copy to the text view, so it has to be called before the text can appear. Clicked links go out
 * through ZEBAboutWorkspace instead of being followed inside the view.
 */
#include "libraries/about/aboutscreen/AboutAcknowledgementsViewController.h"

#include "libraries/about/ZEBAboutWorkspace.h"
#include "libraries/about/aboutscreen/ZEBRTFReader.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBAppearance.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"
#include "platform/program/ZEBProgram.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>


namespace {

ZEBBundle aboutBundle()
{
    return NSBundle::module(QStringLiteral("ZEBLibrary_AboutScreen"));
}

// If the platform reports no family name, a generic one stands in, so the restyled runs still name
// a font.
QString systemFamily()
{
    const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return family.isEmpty() ? QStringLiteral("Sans Serif") : family;
}

} // namespace

AboutAcknowledgementsViewController::AboutAcknowledgementsViewController(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("acknowledgements"));
    auto *layout = new QVBoxLayout(this);
    m_headerField = new QLabel(this);
    m_headerField->setObjectName(QStringLiteral("headerField"));
    QFont font = m_headerField->font();
    font.setBold(true);
    m_headerField->setFont(font);
    m_textView = new QTextBrowser(this);
    m_textView->setObjectName(QStringLiteral("textView"));
    // QTextBrowser would otherwise try to load a clicked link as its own document; with this off
    // it still emits anchorClicked.
    m_textView->setOpenLinks(false);
    connect(m_textView, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { ZEBAboutWorkspace::openURL(url); });
    auto *done = new QPushButton(String::localizedString_Module(QStringLiteral("ackn_done"), aboutBundle()), this);
    done->setObjectName(QStringLiteral("doneButton"));
    // The this-> is needed, as the bare name would mean the button variable above.
    connect(done, &QPushButton::clicked, this, [this] { this->done(); });
    auto *bar = new QHBoxLayout();
    bar->addStretch();
    bar->addWidget(done);
    layout->addWidget(m_headerField);
    layout->addWidget(m_textView, 1);
    layout->addLayout(bar);
    resize(520, 480);
}

AboutAcknowledgementsViewController::~AboutAcknowledgementsViewController()
{
    qCDebug(lcTrace).nospace() << "<AboutAcknowledgementsViewController: " << static_cast<const void *>(this) << "> deinit'";
}

// A missing file or a directory of that name gives an empty path, which the About window also uses
// to hide its acknowledgements button.
QString AboutAcknowledgementsViewController::documentPath()
{
    const QString path = ZEBBundle::mainBundle().resourcePath() + QStringLiteral("/Acknowledgements.rtf");
    return QFileInfo(path).isFile() ? path : QString();
}

// The header is set first, so it appears even if the document is missing, cannot be opened or
// fails to parse. Those early returns leave the text view and m_knobStyle as they were.
void AboutAcknowledgementsViewController::viewDidLoad()
{
    m_headerField->setText(String::localizedString_ModuleWith(QStringLiteral("ackn_header_title"), aboutBundle(),
                                                              {NSApplication::appName()}));
    const QString path = documentPath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QTextDocument document;
    if (!ZEBRTFReader::read(file.readAll(), &document))
        return;

    const bool dark = ZEBAppearance::fromPalette(palette()).isDarkAppearance();
    const QColor text = dark ? Qt::white : Qt::black;
    const QColor accent = palette().color(QPalette::Highlight);
    const QString family = systemFamily();
    // Every run: the appearance's text colour (links the accent colour), the
    // system family at the run's own size, bold and italic kept.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QTextCharFormat format = fragment.charFormat();
            format.setForeground(format.isAnchor() ? accent : text);
            // A run without a point size of its own reports 0; it is not written back, so the run
            // keeps the default size.
            const double size = format.fontPointSize();
            format.setFontFamilies({family});
            if (size > 0)
                format.setFontPointSize(size);
            QTextCursor cursor(&document);
            // The first call places the anchor and the second extends the selection: position 12
            // and length 5 select 12 to 17, this run alone.
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    QPalette viewPalette = m_textView->palette();
    viewPalette.setColor(QPalette::Link, accent);
    m_textView->setPalette(viewPalette);
    // The local document dies with this method, so the view gets a clone. Being its parent, the
    // view also deletes it.
    m_textView->setDocument(document.clone(m_textView));
    m_knobStyle = dark ? 2 : 1;
    m_textView->setProperty("scrollerKnobStyle", m_knobStyle);
    m_textView->moveCursor(QTextCursor::Start);
    m_textView->verticalScrollBar()->setValue(0);
}

void AboutAcknowledgementsViewController::wheelEvent(QWheelEvent *event)
{
    // Scrolling anywhere over the sheet scrolls the text.
    if (m_textView)
        QApplication::sendEvent(m_textView->verticalScrollBar(), event);
    else
        QDialog::wheelEvent(event);
}

// Qualified because this overload without arguments hides the base's done(int), which also deletes
// a dialog marked WA_DeleteOnClose.
void AboutAcknowledgementsViewController::done()
{
    QDialog::done(QDialog::Accepted);
}
