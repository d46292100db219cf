/*
 * Switches a line edit between an idle, read-only label and an editable field. startEditing()
 * saves the text and sets up the ways an edit can end: editingFinished, the window filter and a
 * repeating check. These lead to doneRenaming() or cancelOperation(), which both set the text,
 * return to idle through resign() and then run commitBlock. A null m_previousString marks the idle
 * state.
 */
#include "windows/macs/ZEBClickToEditTextField.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

ZEBClickToEditTextField::ZEBClickToEditTextField(QWidget *parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
    setFocusPolicy(Qt::ClickFocus);
}

ZEBClickToEditTextField::~ZEBClickToEditTextField()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

QString ZEBClickToEditTextField::appendixText()
{
    return ZEBLocalizedText::text(QStringLiteral("MacsWindowThisMacNameThisMacAppendix"));
}

void ZEBClickToEditTextField::mousePressEvent(QMouseEvent *event)
{
    if (isReadOnly()) {
        // Only a plain left click renames. A right click or a Control-click
        // is the row's, which opens its menu, as a click on the date line does.
        if (event->button() != Qt::LeftButton || (event->modifiers() & ZEBCorvaneCommons::controlKey)) {
            // An ignored mouse event goes on to the parent widget.
            event->ignore();
            return;
        }
        // The press that starts editing is not passed to QLineEdit, which would place the cursor
        // and lose the selection of the whole name.
        if (startEditing()) {
            event->accept();
            return;
        }
    }
    QLineEdit::mousePressEvent(event);
}

void ZEBClickToEditTextField::mouseReleaseEvent(QMouseEvent *event)
{
    // Matches the press handler, so the parent gets the release as well as the press.
    if (isReadOnly() && event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void ZEBClickToEditTextField::contextMenuEvent(QContextMenuEvent *event)
{
    // While idle the field is a label: the row shows its menu. While the
    // name is typed the field's own editing menu is the one that helps.
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    QLineEdit::contextMenuEvent(event);
}

bool ZEBClickToEditTextField::startEditing()
{
    if (!isReadOnly() || QApplication::activeModalWidget())
        return false;
    if (isThisMacsName) {
        setPlaceholderText(ZEBLocalizedText::text(QStringLiteral("MacsWindowRenameMacPlaceholderString")));
        const QString appendix = appendixText();
        // The name is cut at the last occurrence of the appendix: with an appendix " (here)",
        // "Studio (here)" is edited as "Studio".
        const int at = appendix.isEmpty() ? -1 : text().lastIndexOf(appendix);
        if (at >= 0)
            setText(text().left(at));
    } else {
        setPlaceholderText(QString());
    }
    // An empty name is saved as empty but not null, because cancelOperation() takes null to mean
    // that no edit is running. The appendix is already gone, so cancelling puts back the bare
    // name.
    m_previousString = text().isNull() ? QString(QLatin1String("")) : text();
    setReadOnly(false);
    setFrame(true);
    setFocus(Qt::MouseFocusReason);
    selectAll();
    // Connected only for the length of one edit; the handle lets either ending cut it.
    m_action = connect(this, &QLineEdit::editingFinished, this, [this] { doneRenaming(); });
    if (QWidget *top = window()) {
        top->installEventFilter(this);
        m_watchedWindow = top;
    }
    ZEBDispatch::after(0.125, this, [this] { checkKey(); });
    return true;
}

void ZEBClickToEditTextField::checkKey()
{
    if (isReadOnly())
        return;
    // A window that was already inactive when editing began gets no deactivation event, so this
    // check ends the edit instead. The chain of checks stops once the field is read-only.
    const QWidget *top = window();
    if (!top || !top->isActiveWindow()) {
        cancelOperation();
        return;
    }
    ZEBDispatch::after(0.125, this, [this] { checkKey(); });
}

void ZEBClickToEditTextField::doneRenaming()
{
    // Disconnected first, since resign() drops the focus and that can make QLineEdit emit
    // editingFinished again.
    disconnect(m_action);
    // When called while idle, it leaves the text alone and only runs the block.
    if (isReadOnly()) {
        if (commitBlock)
            commitBlock();
        return;
    }
    QString newText = text();
    // Another device cannot be left without a name it had: clearing "Studio" brings "Studio" back.
    // This Mac's name may be committed empty.
    if (!isThisMacsName && newText.isEmpty() && !m_previousString.isEmpty())
        newText = m_previousString;
    const QString appendix = appendixText();
    // Every occurrence is removed, so an appendix typed by hand does not become part of the name.
    if (!appendix.isEmpty())
        newText.remove(appendix);
    setText(newText);
    // Idle before the block runs, so the row it refills shows the name as a name.
    resign();
    if (commitBlock)
        commitBlock();
}

void ZEBClickToEditTextField::cancelOperation()
{
    if (m_previousString.isNull())
        return;
    disconnect(m_action);
    setText(m_previousString);
    resign();
    // The block runs after a cancel too, when text() is the old name again, so it cannot take the
    // call itself as a sign of a change.
    if (commitBlock)
        commitBlock();
}

void ZEBClickToEditTextField::resign()
{
    // Cleared before the focus goes, so that a cancel arriving during the steps below returns at
    // once.
    m_previousString = QString();
    if (m_watchedWindow) {
        m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = nullptr;
    }
    setReadOnly(true);
    setFrame(false);
    deselect();
    if (hasFocus())
        clearFocus();
}

void ZEBClickToEditTextField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !isReadOnly()) {
        cancelOperation();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

bool ZEBClickToEditTextField::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed; the window still receives it.
    if (watched == m_watchedWindow && event->type() == QEvent::WindowDeactivate && !isReadOnly())
        cancelOperation();
    return QLineEdit::eventFilter(watched, event);
}
