#include "downloads/gui/ZEBTerminationAlert.h"

#include "downloads/ZEBDownloadControllerEnvironment.h"
#include "model/ZEBLocalizedText.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {
QPointer<QMessageBox> g_open;
} // namespace

bool ZEBTerminationAlert::run()
{
    QMessageBox alert;
    g_open = &alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningTitle")));
    alert.setInformativeText(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningMessage")));
    QPushButton *stay = alert.addButton(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningCancelQuitButton")),
                                        QMessageBox::RejectRole);
    QPushButton *quit = alert.addButton(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningQuitAnywayButton")),
                                        QMessageBox::AcceptRole);
    stay->setObjectName(QStringLiteral("dontQuitButton"));
    quit->setObjectName(QStringLiteral("quitAnywayButton"));
    alert.setDefaultButton(stay);
    alert.setEscapeButton(stay);
    alert.exec();
    g_open = nullptr;
    return alert.clickedButton() == quit;
}

void ZEBTerminationAlert::dismiss()
{
    if (g_open)
        g_open->done(QMessageBox::Cancel);
}

void ZEBTerminationAlert::install()
{
    ZEBDownloadControllerEnvironment::setTerminationDialogue([] { return run(); }, [] { dismiss(); });
}
