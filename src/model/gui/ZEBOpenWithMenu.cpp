// The Open With menu of the commons: applications come from the desktop's
// MIME associations (.desktop entries), and opening runs the entry's command
// as an argument list.
#include "model/gui/ZEBCorvaneCommonsWidgets.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/workspace/ZEBApplicationRegistry.h"
#include "platform/workspace/ZEBDesktopEntry.h"
#include "platform/workspace/ZEBProcessLauncher.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMimeDatabase>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

#include <algorithm>

namespace {

// QMimeDatabase goes by the name first and reads into the content where the name does not settle
// it, so this may touch the disk. An unknown type comes back as application/octet-stream.
QString mimeTypeOfFile(const QUrl &fileURL)
{
    return QMimeDatabase().mimeTypeForFile(fileURL.toLocalFile()).name();
}

// An entry whose file cannot be read, or whose program is not there, cannot open anything.
bool canRun(const ZEBApplicationInfo &app)
{
    if (app.desktopFile.isEmpty() || !QFileInfo(app.desktopFile).isReadable())
        return false;
    if (app.program.isEmpty())
        return false;
    // An absolute program is tested where it stands; a bare name such as "gimp" must be found on
    // the PATH.
    if (QFileInfo(app.program).isAbsolute())
        return QFileInfo(app.program).isExecutable();
    return !QStandardPaths::findExecutable(app.program).isEmpty();
}

// Hides the entries the application chooser must not offer.
class ApplicationFilter : public QSortFilterProxyModel
{
public:
    ApplicationFilter(QUrl fileURL, QObject *parent) : QSortFilterProxyModel(parent), m_fileURL(std::move(fileURL)) {}

protected:
    // Folders pass through panelShouldEnableURL as well. They have to: the proxy hides everything
    // below a rejected row, so refusing one folder on the way to /usr/share/applications would
    // leave the chooser empty.
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        const QString path = index.data(Qt::UserRole + 1).toString(); // QFileSystemModel::FilePathRole
        // A row without a path cannot be judged, so it stays visible.
        if (path.isEmpty())
            return true;
        return ZEBCorvaneCommonsWidgets::panelShouldEnableURL(m_fileURL, QUrl::fromLocalFile(path));
    }

private:
    // The file to be opened, against whose type each row is judged; not the location the dialog
    // shows.
    QUrl m_fileURL;
};

void chooseOtherApplication(const QUrl &fileURL)
{
    auto *dialog = new QFileDialog(nullptr, QString(), QStringLiteral("/usr/share/applications"));
    // The dialog has no parent to delete it, so it deletes itself once closed, and the filter and
    // the connection below go with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A native dialog ignores proxy models, so the filter below works only with Qt's own.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("*.desktop"));
    dialog->setProxyModel(new ApplicationFilter(fileURL, dialog));
    // Qt's own dialog reports the choice only through fileSelected.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [fileURL](const QString &app) {
        ZEBCorvaneCommonsWidgets::openFileWithApplication(fileURL, QUrl::fromLocalFile(app));
    });
    // Returns at once, before a choice is made; that is why the handler above holds its own copy
    // of the link.
    dialog->open();
}

// The desktop's software centre is whatever takes appstream: links. Two
// centres search by file type from their command line; any other one is
// handed an appstream: link that names the type.
std::optional<QStringList> softwareCentreCommandForType(const QString &mimeType)
{
    const auto centre = ZEBApplicationRegistry::defaultApplicationForURIScheme(QStringLiteral("appstream"));
    if (!centre || !canRun(*centre))
        return std::nullopt;
    const QString id = QFileInfo(centre->desktopFile).fileName();
    // A prefix test, so that every desktop file whose name begins this way counts, whatever
    // follows; the other centre is matched by its whole name.
    if (id.startsWith(QLatin1String("org.kde.discover")))
        return QStringList{centre->program, QStringLiteral("--mime"), mimeType};
    if (id == QLatin1String("org.gnome.Software.desktop"))
        return QStringList{centre->program, QStringLiteral("--search=") + mimeType};
    // A centre that takes no links could not receive the appstream: link, so it counts as no
    // centre.
    const auto entry = ZEBDesktopEntry::load(centre->desktopFile);
    if (!entry || !entry->acceptsURLs())
        return std::nullopt;
    QUrl link;
    link.setScheme(QStringLiteral("appstream"));
    // The slash stays and other reserved characters are encoded: image/svg+xml becomes
    // mediatype=image/svg%2Bxml, so the plus cannot be read as a space.
    link.setQuery(QStringLiteral("mediatype=") + QString::fromLatin1(QUrl::toPercentEncoding(mimeType, "/")));
    const QStringList argv = entry->commandForURLs({link});
    if (argv.isEmpty())
        return std::nullopt;
    return argv;
}

} // namespace

// The default application is looked up apart from the list and may appear in both;
// openWithMenuForFileAtURL leaves out the second one. A link that is not a local file returns
// before the out-parameter is touched.
QList<QUrl> ZEBCorvaneCommonsWidgets::URLsOfApplicationsForOpeningFileURL(const QUrl &fileURL, QUrl *defaultAppURL)
{
    if (!fileURL.isLocalFile())
        return {};
    const QString mime = mimeTypeOfFile(fileURL);
    // Cleared first, so that a missing default, or one that cannot run, reads as an empty link and
    // not as the caller's old value.
    if (defaultAppURL) {
        *defaultAppURL = QUrl();
        if (const auto app = ZEBApplicationRegistry::defaultApplicationForType(mime); app && canRun(*app))
            *defaultAppURL = QUrl::fromLocalFile(app->desktopFile);
    }
    QList<QUrl> applications;
    for (const ZEBApplicationInfo &app : ZEBApplicationRegistry::applicationsForType(mime)) {
        // The same desktop file may be reported more than once; only its first appearance is
        // taken.
        if (canRun(app) && !applications.contains(QUrl::fromLocalFile(app.desktopFile)))
            applications << QUrl::fromLocalFile(app.desktopFile);
    }
    std::sort(applications.begin(), applications.end(), [](const QUrl &a, const QUrl &b) {
        return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
    });
    return applications;
}

// The action belongs to the parent. An empty link on either side gives nullptr, so callers must
// pass links they have checked.
QAction *ZEBCorvaneCommonsWidgets::menuItemForOpenWithSubmenuForAppAtURL(const QUrl &appURL, bool isDefaultApp,
                                                                       const QUrl &fileURL, QObject *parent)
{
    if (appURL.isEmpty() || fileURL.isEmpty())
        return nullptr;
    const QString name = ZEBCorvaneCommons::nameForAppAtURL(appURL);
    const QString title = isDefaultApp
        ? QStringLiteral("%1 (%2)").arg(name, ZEBLocalizedText::text(QStringLiteral("OpenWithMenuDefaultAppAppendix")))
        : name;
    auto *action = new QAction(title, parent);
    if (const auto entry = ZEBDesktopEntry::load(appURL.toLocalFile()); entry && !entry->icon().isEmpty()) {
        // An entry names its icon either by an absolute path, loaded as a file, or by a name
        // looked up in the current theme.
        const QIcon icon = QFileInfo(entry->icon()).isAbsolute() ? QIcon(entry->icon()) : QIcon::fromTheme(entry->icon());
        if (!icon.isNull())
            action->setIcon(QIcon(icon.pixmap(16, 16)));
    }
    // The links are copied into the handler, since the action outlives this call.
    QObject::connect(action, &QAction::triggered, action, [appURL, fileURL] { openFileWithApplication(fileURL, appURL); });
    return action;
}

// Without a parent the caller owns the menu; its actions are children of the menu and go with it.
QMenu *ZEBCorvaneCommonsWidgets::openWithMenuForFileAtURL(const QUrl &fileURL, QWidget *parent)
{
    if (!fileURL.isLocalFile())
        return nullptr;
    QUrl defaultApp;
    const QList<QUrl> applications = URLsOfApplicationsForOpeningFileURL(fileURL, &defaultApp);
    // The default alone is enough for a menu, even when the list of applications is empty.
    if (defaultApp.isEmpty() && applications.isEmpty())
        return nullptr;
    auto *menu = new QMenu(parent);
    if (!defaultApp.isEmpty()) {
        menu->addAction(menuItemForOpenWithSubmenuForAppAtURL(defaultApp, true, fileURL, menu));
        menu->addSeparator();
    }
    for (const QUrl &app : applications) {
        // The default already stands at the top, so it is skipped here.
        if (app.toString() != defaultApp.toString())
            menu->addAction(menuItemForOpenWithSubmenuForAppAtURL(app, false, fileURL, menu));
    }
    // When the default is the only application, this follows the first separator directly; QMenu
    // shows neighbouring separators as one.
    menu->addSeparator();
    // Without a software centre on this desktop there is nothing to search in.
    const QString mimeType = mimeTypeOfFile(fileURL);
    if (softwareCentreCommandForType(mimeType)) {
        QAction *centre = menu->addAction(ZEBLocalizedText::text(QStringLiteral("OpenWithMenuAppStore")));
        centre->setObjectName(QStringLiteral("openWithMenuAppStoreItem"));
        // Keeps the type, not the command found above, because the command is built anew on each
        // click.
        QObject::connect(centre, &QAction::triggered, centre, [mimeType] {
            // Asked again: the centre may have gone since the menu opened.
            if (const auto argv = softwareCentreCommandForType(mimeType))
                ZEBProcessLauncher::shared().startDetached(*argv, QString());
        });
    }
    QAction *other = menu->addAction(ZEBLocalizedText::text(QStringLiteral("OpenWithMenuOther")));
    QObject::connect(other, &QAction::triggered, other, [fileURL] { chooseOtherApplication(fileURL); });
    return menu;
}

bool ZEBCorvaneCommonsWidgets::panelShouldEnableURL(const QUrl &fileURL, const QUrl &location)
{
    const QFileInfo info(location.toLocalFile());
    // Tested before the suffix, so a folder whose name ends in .desktop can still be browsed.
    if (info.isDir())
        return true;
    if (info.suffix().toLower() != QLatin1String("desktop"))
        return false;
    const auto types = ZEBApplicationRegistry::supportedTypesOfApplication(info.absoluteFilePath());
    if (!types)
        return false;
    const QMimeType fileType = QMimeDatabase().mimeTypeForFile(fileURL.toLocalFile());
    // The file's type may descend from a listed one: a text/x-csrc file suits an application that
    // lists text/plain. An application listing application/octet-stream is accepted for any file,
    // and one with an empty list for none.
    return std::any_of(types->cbegin(), types->cend(), [&](const QString &supported) {
        return fileType.inherits(supported) || supported == QLatin1String("application/octet-stream");
    });
}

void ZEBCorvaneCommonsWidgets::openFileWithApplication(const QUrl &fileURL, const QUrl &appURL)
{
    // The entry is read at the moment of opening, so one removed since the menu was built simply
    // opens nothing.
    const auto entry = ZEBDesktopEntry::load(appURL.toLocalFile());
    if (!entry)
        return;
    const QStringList argv = entry->commandForURLs({fileURL});
    if (!argv.isEmpty())
        ZEBProcessLauncher::shared().startDetached(argv, entry->workingDirectory());
}
