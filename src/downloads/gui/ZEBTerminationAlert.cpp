#include "downloads/gui/ZEBTerminationAlert.h"

#include "downloads/ZEBDownloadControllerEnvironment.h"
#include "model/ZEBLocalizedText.h"

#include <QMessageBox>
#include <QPushButton>

bool ZEBTerminationAlert::run()
{
    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningTitle")));
    alert.setInformativeText(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningMessage")));
    QPushButton *stay = alert.addButton(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningCancelQuitButton")),
                                        QMessageBox::RejectRole);
    QPushButton *quit = alert.addButton(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningQuitAnywayButton")),
                                        QMessageBox::AcceptRole);
    alert.setDefaultButton(stay);
    alert.setEscapeButton(stay);
    alert.exec();
    return alert.clickedButton() == quit;
}

void ZEBTerminationAlert::install()
{
    ZEBDownloadControllerEnvironment::setTerminationDialogue([] { return run(); });
}
