#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

class QAbstractButton;
class QAction;
class QDialog;
class QMenu;
class QMessageBox;
class QObject;
class QWidget;

// The commons' helpers that need widgets: the Open With menu of a finished
// file, file-type icons, the loading sheet, tinted images and the clipboard.
// Kept apart so that the engine and the sync link no widgets.
class ZEBCorvaneCommonsWidgets
{
public:
    ZEBCorvaneCommonsWidgets() = delete;

    // Gives the headless commons their widget-side services (the alert sound).
    static void install();

    // The first usable link on the clipboard.
    static QUrl URLOnDefaultPasteboard();

    // The applications (.desktop files) that can open the file, sorted by file
    // name ignoring case, without those whose program cannot run here; the
    // default application through the out-parameter.
    static QList<QUrl> URLsOfApplicationsForOpeningFileURL(const QUrl &fileURL, QUrl *defaultAppURL = nullptr);
    // Default application, a separator, the others, a separator, "Other…";
    // nullptr when no application opens the file.
    static QMenu *openWithMenuForFileAtURL(const QUrl &fileURL, QWidget *parent = nullptr);
    static QAction *menuItemForOpenWithSubmenuForAppAtURL(const QUrl &appURL, bool isDefaultApp, const QUrl &fileURL,
                                                          QObject *parent);
    // Whether the application chooser lets a location be picked for the file:
    // folders (to browse) and applications that take the file's type.
    static bool panelShouldEnableURL(const QUrl &fileURL, const QUrl &location);
    // Opens the file with the application, errors ignored.
    static void openFileWithApplication(const QUrl &fileURL, const QUrl &appURL);

    // The icon of a file type (MIME type, type identifier or extension), trimmed
    // and fitted; an empty type gives the generic document icon. Thread-safe.
    static QImage iconForFileType(const QString &type, const QSize &targetSize);
    // The same icon when it was made before, else a null image; never makes one.
    static QImage cachedIconForFileType(const QString &type, const QSize &targetSize);

    // A busy sheet with a title and a subtitle; an empty subtitle is hidden, a
    // null one left as it is. The caller shows and closes it.
    static QDialog *loadingSheetWindowWithTitle(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    // Shows the alert as a sheet on its parent window (application-modal
    // without one) and answers with the button the user chose, null when it
    // closed without one. The answer is the button itself: a button box
    // orders its buttons by role, never by the order they were added, so no
    // position in it names a choice. The alert goes once it has answered.
    static void presentAlert(QMessageBox *alert, std::function<void(QAbstractButton *clicked)> done);

    // The image filled with the colour where it is opaque; cached by name and colour.
    static QImage tintedTemplateImage(const QImage &image, const QColor &color, const QString &name);
};
