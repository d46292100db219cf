#pragma once

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

namespace ZEBTestSupport {

// Chooses `path` in an open Qt file dialog as a user does: writes it into the
// dialog's name field and presses its accept button, so the dialog itself
// decides which of its signals it sends. False when the dialog would not
// accept (no such field, or the button stays disabled).
inline bool chooseInFileDialog(QFileDialog *dialog, const QString &path)
{
    auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
    auto *buttons = dialog ? dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")) : nullptr;
    if (!name || !buttons)
        return false;
    name->setText(path);
    QPushButton *accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                           : QDialogButtonBox::Open);
    if (!accept || !accept->isEnabled())
        return false;
    accept->click();
    return true;
}

} // namespace ZEBTestSupport
