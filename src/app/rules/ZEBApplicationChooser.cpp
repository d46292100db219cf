/*
 * Offers the applications known to the registry as a sorted list and answers with one URL. The
 * double click, Choose, Cancel and the scripts dialog all meet in finishWith, which closes the
 * chooser and then calls the completion. An empty URL stands for no choice throughout, so the
 * receiver has to test for it.
 */
#include "app/rules/ZEBApplicationChooser.h"

#include "app/rules/ZEBRuleIcons.h"
#include "model/ZEBLocalizedText.h"
#include "model/rules/ZEBRulesFile.h"
#include "platform/workspace/ZEBApplicationRegistry.h"

#include "CorvaneBuildConfig.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Only the file name is compared, without its folder and without regard to case, so an entry with
// the prefix is left out wherever it is installed.
bool isOwnEntry(const ZEBApplicationInfo &app)
{
    const QString file = QFileInfo(app.desktopFile).fileName();
    return file.startsWith(QStringLiteral(CORVANE_IDENTIFIER_PREFIX), Qt::CaseInsensitive);
}

} // namespace

ZEBApplicationChooser::ZEBApplicationChooser(QWidget *parent, const QString &preselectedApplication,
                                             std::function<void(const QUrl &)> completion)
    : QDialog(parent), m_completion(std::move(completion))
{
    setWindowTitle(text("RulesEditorChooseApplicationTitle"));
    setWindowModality(Qt::WindowModal);
    // The chooser deletes itself once accept or reject has closed it, so a pointer returned by
    // choose must not be kept past the completion.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(420, 460);

    m_list = new QListWidget(this);
    m_list->setIconSize(QSize(24, 24));
    for (const ZEBApplicationInfo &app : ZEBApplicationRegistry::allApplications()) {
        if (isOwnEntry(app))
            continue;
        auto *item = new QListWidgetItem(ZEBRuleIcons::iconForTarget(app.desktopFile), app.name, m_list);
        // The path travels with the item, because row numbers change when the list is sorted
        // below.
        item->setData(Qt::UserRole, app.desktopFile);
        item->setToolTip(app.desktopFile);
        if (!preselectedApplication.isEmpty() && app.desktopFile == preselectedApplication)
            m_list->setCurrentItem(item);
    }
    // Sorting moves rows but keeps the current item, so scrolling to the preselected one has to
    // wait until the order is final.
    m_list->sortItems();
    if (m_list->currentItem())
        m_list->scrollToItem(m_list->currentItem());

    auto *buttons = new QDialogButtonBox(this);
    m_scriptsButton = buttons->addButton(text("RulesEditorScriptsFolderButton"), QDialogButtonBox::ActionRole);
    buttons->addButton(text("Cancel"), QDialogButtonBox::RejectRole);
    m_chooseButton = buttons->addButton(text("RulesEditorChooseButton"), QDialogButtonBox::AcceptRole);
    m_chooseButton->setDefault(true);
    // Set by hand here, since a preselection made above came before currentItemChanged was
    // connected.
    m_chooseButton->setEnabled(m_list->currentItem() != nullptr);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);

    connect(m_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *current) { m_chooseButton->setEnabled(current != nullptr); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { finishWith(QUrl::fromLocalFile(selectedApplication())); });
    connect(m_chooseButton, &QPushButton::clicked, this, [this] {
        if (!selectedApplication().isEmpty())
            finishWith(QUrl::fromLocalFile(selectedApplication()));
    });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { finishWith(QUrl()); });
    connect(m_scriptsButton, &QPushButton::clicked, this, [this] { showScriptsDialog(); });
}

// Returns at once while the chooser is open; the answer arrives later through the completion.
ZEBApplicationChooser *ZEBApplicationChooser::choose(QWidget *parent, const QString &preselectedApplication,
                                                     std::function<void(const QUrl &)> completion)
{
    auto *chooser = new ZEBApplicationChooser(parent, preselectedApplication, std::move(completion));
    chooser->open();
    return chooser;
}

QString ZEBApplicationChooser::selectedApplication() const
{
    const QListWidgetItem *item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void ZEBApplicationChooser::finishWith(const QUrl &choice)
{
    // The completion is taken out of the member first, so a second call finds none and the
    // receiver hears one answer at most.
    auto completion = std::move(m_completion);
    m_completion = nullptr;
    // The dialog is closed before the completion runs, so the receiver can open another window
    // without this one still in front.
    if (choice.isEmpty())
        reject();
    else
        accept();
    if (completion)
        completion(choice);
}

void ZEBApplicationChooser::showScriptsDialog()
{
    const QString folder = ZEBRulesFile::scriptsFolderPath();
    // Creates the folder and its missing parents, so the file dialog has a place to start on first
    // use.
    QDir().mkpath(folder);
    auto *dialog = new QFileDialog(this, text("RulesEditorScriptsFolderButton"), folder);
    dialog->setObjectName(QStringLiteral("scriptsDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString &path) { finishWith(QUrl::fromLocalFile(path)); });
    dialog->open();
}
