#include "windows/addsheet/ZEBAddDownloadWindowController.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "sync/ZEBCloudController.h"
#include "windows/addsheet/ZEBMacPicker.h"
#include "windows/help/ZEBHelpPopup.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// How many lines left out a note names one by one.
constexpr int kLinesNamed = 5;

// What became of several given lines: the one taken (or none) and why each
// other one was not. Lines that are all links, the first one taken, need
// only their count.
QString noteOnLines(const QList<ZEBCorvaneCommons::LinkLine> &lines, qsizetype taken)
{
    if (lines.size() < 2)
        return {};
    const QString count = QString::number(lines.size());
    const bool allLinks = std::all_of(lines.begin(), lines.end(),
                                      [](const ZEBCorvaneCommons::LinkLine &line) { return !line.link.isEmpty(); });
    if (taken == 0 && allLinks)
        return ZEBLocalizedText::format(QStringLiteral("AddURLView-OtherLinksLeftOut"), {count});
    QStringList parts;
    parts << (taken < 0 ? ZEBLocalizedText::format(QStringLiteral("AddURLView-NoLineTaken"), {count})
                        : ZEBLocalizedText::format(QStringLiteral("AddURLView-LineTaken"),
                                                   {count, QString::number(taken + 1)}));
    int named = 0;
    int more = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == taken)
            continue;
        if (named == kLinesNamed) {
            ++more;
            continue;
        }
        const ZEBCorvaneCommons::LinkLine &line = lines.at(i);
        const QString why = !line.link.isEmpty()
                                ? text("AddURLView-LineLeftOutAnotherLink")
                                : ZEBLinkSchemes::refusalMessage(line.refusal, QUrl(line.text).scheme());
        parts << ZEBLocalizedText::format(QStringLiteral("AddURLView-LineLeftOut"), {QString::number(i + 1), why});
        ++named;
    }
    if (more > 0)
        parts << ZEBLocalizedText::format(QStringLiteral("AddURLView-MoreLinesLeftOut"), {QString::number(more)});
    return parts.join(QLatin1Char(' '));
}

} // namespace

ZEBAddDownloadWindowController *ZEBAddDownloadWindowController::addDownloadWindowControllerForSheetOnWindow(
    QWidget *parentWindow)
{
    return new ZEBAddDownloadWindowController(parentWindow);
}

ZEBAddDownloadWindowController::ZEBAddDownloadWindowController(QWidget *parentWindow)
    : QDialog(parentWindow),
      m_urlField(new QLineEdit),
      m_saveButton(new QPushButton),
      m_cancelButton(new QPushButton(text("Cancel"))),
      m_helpButton(new QToolButton),
      m_picker(new ZEBMacPicker),
      m_parentWindow(parentWindow)
{
    setObjectName(QStringLiteral("ZEBAddDownloadWindowController"));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setWindowTitle(text("AddDownloadWindowTitle"));

    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    m_urlField->setPlaceholderText(QStringLiteral("https://"));
    // One character more than a link may have: a longer text stays too long
    // and is refused whole, instead of being cut to a link that fits.
    m_urlField->setMaxLength(int(ZEBLinkSchemes::maxLinkLength + 1));
    m_urlField->setClearButtonEnabled(true);
    // A drop on the field follows the sheet's rule (one link, replacing the
    // text), not the field's own insertion of whatever text is dropped.
    m_urlField->setAcceptDrops(false);
    m_helpButton->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
    m_helpButton->setAutoRaise(true);
    m_saveButton->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_helpButton);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_saveButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_urlField);
    m_schemeMessage = new QLabel;
    m_schemeMessage->setObjectName(QStringLiteral("schemeMessage"));
    m_schemeMessage->setTextFormat(Qt::PlainText);
    m_schemeMessage->setWordWrap(true);
    m_schemeMessage->setVisible(false);
    layout->addWidget(m_schemeMessage);
    m_saveFailure = new QLabel;
    m_saveFailure->setObjectName(QStringLiteral("saveFailureMessage"));
    m_saveFailure->setTextFormat(Qt::PlainText);
    m_saveFailure->setWordWrap(true);
    m_saveFailure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_saveFailure->setVisible(false);
    layout->addWidget(m_saveFailure);
    layout->addWidget(m_picker, 1);
    layout->addLayout(buttons);
    resize(420, 320);

    connect(m_urlField, &QLineEdit::textChanged, this, [this] { updateSaveButton(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveDownload(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_helpButton, &QToolButton::clicked, this, [this] { showHelp(); });
    m_picker->beforeToggle = [] { ZEBCorvaneCommons::userDefaults().synchronize(); };
    connect(m_picker, &ZEBMacPicker::selectionChanged, this, [this] { updateSaveButton(); });

    if (ZEBCloudController *cloud = ZEBCloudController::sharedController()) {
        cloud->addCloudObserver(this);
        m_observing = true;
    }

    // What the window's loading did: the Macs, then the link to pre-fill.
    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    group.synchronize();
    updateMacs(false);
    const QList<ZEBCorvaneCommons::LinkLine> onClipboard =
        ZEBCorvaneCommons::linkLinesOnPasteboard(QGuiApplication::clipboard()->mimeData());
    // What the clipboard holds may be anything: only a link fills the field.
    if (std::any_of(onClipboard.begin(), onClipboard.end(),
                    [](const ZEBCorvaneCommons::LinkLine &line) { return !line.link.isEmpty(); }))
        takeLinkLines(onClipboard);
    if (group.isStored(overrideAddURLKey)) {
        m_urlField->setText(ZEBShownText::link(group.string(overrideAddURLKey)));
        group.removeObject(overrideAddURLKey);
    }
    updateSaveButton();
    setAcceptDrops(true);
    m_urlField->installEventFilter(this);
}

ZEBAddDownloadWindowController::~ZEBAddDownloadWindowController()
{
    if (m_observing) {
        if (ZEBCloudController *cloud = ZEBCloudController::sharedController())
            cloud->removeCloudObserver(this);
    }
}

void ZEBAddDownloadWindowController::setURLString(const QString &urlString)
{
    // Shown so that it reads as the link it is; saved, it is the same link.
    m_urlField->setText(ZEBShownText::link(urlString));
    updateSaveButton();
}

void ZEBAddDownloadWindowController::takeLinkLines(const QList<ZEBCorvaneCommons::LinkLine> &lines)
{
    qsizetype taken = -1;
    for (qsizetype i = 0; i < lines.size() && taken < 0; ++i) {
        if (!lines.at(i).link.isEmpty())
            taken = i;
    }
    if (taken >= 0)
        m_urlField->setText(ZEBShownText::link(lines.at(taken).link));
    m_notedLink = m_urlField->text();
    m_linksLeftOutNote = noteOnLines(lines, taken);
    updateSaveButton();
}

void ZEBAddDownloadWindowController::pasteIntoLinkField(QClipboard::Mode mode)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QList<ZEBCorvaneCommons::LinkLine> lines = ZEBCorvaneCommons::linkLinesOnPasteboard(clipboard->mimeData(mode));
    // One line is text like any other, pasted at the cursor, and the link it
    // completes then reads as a link from any other entry does; a list is
    // taken the way one on the clipboard is when the sheet opens.
    if (lines.size() < 2) {
        if (mode == QClipboard::Clipboard) {
            m_urlField->paste();
        } else if (const QString text = clipboard->text(mode); !text.isEmpty()) {
            m_urlField->deselect();
            m_urlField->insert(text);
        }
        const QString shown = ZEBShownText::link(m_urlField->text());
        if (shown != m_urlField->text())
            m_urlField->setText(shown);
        return;
    }
    takeLinkLines(lines);
}

void ZEBAddDownloadWindowController::showLinkFieldMenu(const QPoint &globalPos)
{
    QMenu *menu = m_urlField->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString pasteTitle = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction *action : menu->actions()) {
        if (!action->text().startsWith(pasteTitle))
            continue;
        disconnect(action, &QAction::triggered, m_urlField, nullptr);
        // After the menu's own click has returned.
        connect(action, &QAction::triggered, this, [this] { pasteIntoLinkField(); }, Qt::QueuedConnection);
    }
    menu->popup(globalPos);
}

bool ZEBAddDownloadWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_urlField) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
            pasteIntoLinkField();
            return true;
        }
        // The selection a middle click pastes (on X11) is one more entry.
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton
            && QGuiApplication::clipboard()->supportsSelection() && !m_urlField->isReadOnly()) {
            pasteIntoLinkField(QClipboard::Selection);
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            showLinkFieldMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ZEBAddDownloadWindowController::updateMacs(bool keepShownTicks)
{
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    const auto macs = cloud ? ZEBMacPicker::macsToOffer(cloud->localDevice(), cloud->registeredDevices())
                            : std::vector<std::shared_ptr<ZEBRegisteredDevice>>{};
    m_picker->setMacs(macs, ZEBCorvaneCommons::userDefaults().stringArray(overrideSelectedMacIDsKey), keepShownTicks);
}

void ZEBAddDownloadWindowController::updateSaveButton()
{
    m_saveButton->setEnabled(!m_saving && !ZEBCorvaneCommons::linkLineOfText(m_urlField->text()).link.isEmpty());
    // A refused link (its scheme, the app's own, its length) says why it
    // cannot be saved; the first of several pasted or dropped links says
    // that the others were left out, until it is edited.
    QString message = ZEBLinkSchemes::refusalMessageForText(m_urlField->text());
    if (message.isEmpty() && m_urlField->text() == m_notedLink)
        message = m_linksLeftOutNote;
    m_schemeMessage->setText(message);
    m_schemeMessage->setVisible(!m_schemeMessage->text().isEmpty());
    m_saveButton->setText(m_picker->anySelected() ? text("AddURLView-AddWithAssigning")
                                                  : text("UnassignedView-SaveForLater"));
}

void ZEBAddDownloadWindowController::cloudControllerUpdatedMacs(ZEBCloudController *controller,
                                                                const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                                                const ZEBError &error)
{
    Q_UNUSED(controller) Q_UNUSED(macs)
    if (!error.isNull())
        return;
    updateMacs(true);
    updateSaveButton();
}

void ZEBAddDownloadWindowController::saveDownload()
{
    if (m_ended || m_saving)
        return;
    // Typed, pasted or dropped, the field's text is read as every entry reads a link.
    const QUrl link = ZEBCorvaneCommons::linkLineOfText(m_urlField->text()).link;
    if (link.isEmpty()) {
        ZEBCorvaneCommons::playAlertSound();
        m_urlField->setFocus();
        return;
    }
    const auto chosen = m_picker->selectedMacs();
    ZEBCloudController *cloud = ZEBCloudController::sharedController();

    ZEBDefaults &standard = ZEBDefaults::standard();
    const QString replacedID = standard.string(replacedUnassignedDownloadKey);
    std::shared_ptr<ZEBDownload> replaced;
    if (!replacedID.isEmpty() && cloud) {
        for (const auto &download : cloud->unassignedDownloads()) {
            if (download && download->recordID() == replacedID) {
                replaced = download;
                break;
            }
        }
        // Kept unassigned: an unchanged link needs nothing new.
        if (replaced && chosen.empty() && link == replaced->url()) {
            standard.removeObject(replacedUnassignedDownloadKey);
            endSheetWithCode(ZEBAddDownloadSheetResultUnassigned);
            return;
        }
    }

    if (!cloud) {
        keptLink(chosen, replaced);
        return;
    }
    // The sheet says it is saving until the row reads back; the window's
    // loop goes on meanwhile, whatever holds the file.
    m_saving = true;
    m_saveButton->setEnabled(false);
    m_saveFailure->setText(text("AddURLView-Saving"));
    m_saveFailure->setVisible(true);
    QPointer<ZEBAddDownloadWindowController> self(this);
    cloud->addDownloadAtURLReportingKept(link, chosen, QUrl(), QString(), [](bool, const ZEBError &) {},
                                         [self, chosen, replaced](const ZEBError &error) {
        if (!self || self->m_ended)
            return;
        self->m_saving = false;
        // A link the lists could not keep is kept nowhere: the sheet stays,
        // with the link, and says why, so the user can try again or copy it.
        if (error) {
            ZEBCorvaneCommons::playAlertSound();
            self->m_saveFailure->setText(ZEBLocalizedText::format(QStringLiteral("AddURLView-SaveFailed"),
                                                                  {ZEBShownText::text(error.message())}));
            self->m_saveFailure->setVisible(true);
            self->updateSaveButton();
            return;
        }
        self->keptLink(chosen, replaced);
    });
}

void ZEBAddDownloadWindowController::keptLink(const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &chosen,
                                              const std::shared_ptr<ZEBDownload> &replaced)
{
    ZEBCloudController *cloud = ZEBCloudController::sharedController();
    ZEBDefaults &standard = ZEBDefaults::standard();
    // An edited link replaces the old request instead of being dropped
    // silently, once the new one is kept.
    standard.removeObject(replacedUnassignedDownloadKey);
    if (replaced)
        replaced->deleteWithCompletionHandler([](bool, const ZEBError &) {});

    const std::shared_ptr<ZEBRegisteredDevice> local = cloud ? cloud->localDevice() : nullptr;
    bool thisMac = false;
    for (const auto &device : chosen)
        thisMac = thisMac || (local && device == local);
    int code = ZEBAddDownloadSheetResultUnassigned;
    if (!chosen.empty())
        code = !thisMac ? ZEBAddDownloadSheetResultOtherMacsOnly
                        : (chosen.size() == 1 ? ZEBAddDownloadSheetResultThisMacOnly
                                              : ZEBAddDownloadSheetResultThisMacAndOthers);
    endSheetWithCode(code);
}

void ZEBAddDownloadWindowController::cancel()
{
    if (m_ended)
        return;
    ZEBDefaults::standard().removeObject(replacedUnassignedDownloadKey);
    endSheetWithCode(ZEBAddDownloadSheetResultCancelled);
}

void ZEBAddDownloadWindowController::reject()
{
    cancel();
}

void ZEBAddDownloadWindowController::endSheetWithCode(int code)
{
    m_ended = true;
    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    group.setObject(overrideSelectedMacIDsKey, m_picker->selectedRecordIDs());
    group.synchronize();
    if (m_observing) {
        if (ZEBCloudController *cloud = ZEBCloudController::sharedController())
            cloud->removeCloudObserver(this);
        m_observing = false;
    }
    done(code);
}

void ZEBAddDownloadWindowController::showHelp()
{
    ZEBHelpPopup::showHelp(text("AddDownloadHelpTitle"), text("AddDownloadHelpString"), m_helpButton, 3, true, false,
                           QString(), nullptr, [] {});
}

Qt::DropAction ZEBAddDownloadWindowController::dropActionForDrag(const QMimeData *mimeData, bool fromThisApp)
{
    if (!mimeData || fromThisApp || mimeData->urls().size() > 1)
        return Qt::IgnoreAction;
    const QUrl link = ZEBCorvaneCommons::URLOnPasteboard(mimeData);
    return link.isEmpty() || link.toString().isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
}

void ZEBAddDownloadWindowController::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void ZEBAddDownloadWindowController::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction action = dropActionForDrag(event->mimeData(), event->source() != nullptr);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void ZEBAddDownloadWindowController::dropEvent(QDropEvent *event)
{
    if (dropActionForDrag(event->mimeData(), event->source() != nullptr) == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    activateWindow();
    takeLinkLines(ZEBCorvaneCommons::linkLinesOnPasteboard(event->mimeData()));
    activateWindow();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
