#include "downloads/gui/ZEBTerminationAlert.h"

#include "downloads/ZEBDownloadControllerEnvironment.h"
#include "model/ZEBLocalizedText.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {
QPointer<QMessageBox> g_open;
} // namespace

void ZEBTerminationAlert::open(std::function<void(bool quitAnyway)> answered)
{
    // One question at a time; a second ask while one is open is not answered
    // here (callers fold their requests into the open one).
    if (g_open) {
        g_open->raise();
        g_open->activateWindow();
        return;
    }
    auto *alert = new QMessageBox();
    alert->setObjectName(QStringLiteral("terminationAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningTitle")));
    alert->setInformativeText(ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningMessage")));
    QPushButton *stay = alert->addButton(
        ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningCancelQuitButton")), QMessageBox::RejectRole);
    QPushButton *quit = alert->addButton(
        ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningQuitAnywayButton")), QMessageBox::AcceptRole);
    stay->setObjectName(QStringLiteral("dontQuitButton"));
    quit->setObjectName(QStringLiteral("quitAnywayButton"));
    alert->setDefaultButton(stay);
    alert->setEscapeButton(stay);
    alert->setWindowModality(Qt::ApplicationModal);
    g_open = alert;
    // The answer is the button itself; anything that ends the box otherwise
    // (dismiss(), the window's close) leaves no clicked button.
    QPointer<QPushButton> quitButton(quit);
    QObject::connect(alert, &QDialog::finished, alert,
                     [alert, quitButton, answered = std::move(answered)](int) mutable {
                         if (g_open == alert)
                             g_open = nullptr;
                         const bool quitAnyway = quitButton && alert->clickedButton() == quitButton;
                         // Answered after the button's click is over: the answer may
                         // close every window, this one's too.
                         if (auto run = std::exchange(answered, {}))
                             ZEBDispatch::main([run = std::move(run), quitAnyway] { run(quitAnyway); });
                     });
    alert->show();
    alert->raise();
    alert->activateWindow();
}

void ZEBTerminationAlert::dismiss()
{
    if (QMessageBox *alert = g_open) {
        g_open = nullptr;
        alert->done(QMessageBox::Cancel);
    }
}

bool ZEBTerminationAlert::isOpen()
{
    return !g_open.isNull();
}

void ZEBTerminationAlert::install()
{
    ZEBDownloadControllerEnvironment::setTerminationDialogue(
        [](std::function<void(bool)> answered) { open(std::move(answered)); }, [] { dismiss(); });
}
