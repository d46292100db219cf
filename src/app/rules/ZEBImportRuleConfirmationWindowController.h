#pragma once

#include "model/rules/ZEBRule.h"

#include <QDialog>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

// One row of the sheet: a program name, Locate while it is not found, a
// done mark afterwards.
class ZEBAppNameCell : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBAppNameCell(QWidget *parent = nullptr);
    void prepareForReuse() { m_locateHandler = nullptr; }
    void locate();

    QLabel *appNameField() const { return m_appNameField; }
    QLabel *doneImageView() const { return m_doneImageView; }
    QPushButton *locateButton() const { return m_locateButton; }
    void setLocateHandler(std::function<void(const QUrl &)> handler) { m_locateHandler = std::move(handler); }

private:
    QLabel *m_appNameField = nullptr;
    QLabel *m_doneImageView = nullptr;
    QPushButton *m_locateButton = nullptr;
    std::function<void(const QUrl &)> m_locateHandler;
};

// The sheet an import shows for rules whose program is not on this computer:
// one row per program name; the user locates each. Done hands back the rules
// whose program now resolves, Cancel nothing. It never stores rules.
class ZEBImportRuleConfirmationWindowController : public QDialog
{
    Q_OBJECT
public:
    using Rules = std::vector<ZEBRulePtr>;
    // Both lists, or nothing after Cancel.
    using Completion = std::function<void(std::optional<std::pair<Rules, Rules>>)>;

    static ZEBImportRuleConfirmationWindowController *controllerForFileRules(const Rules &fileRules,
                                                                             const Rules &linkRules,
                                                                             Completion completionHandler,
                                                                             QWidget *parent = nullptr);

    void done_();
    void cancel();
    void reject() override;

    QListWidget *tv() const { return m_tv; }
    QStringList sortedAppURLKeys() const { return m_sortedAppURLKeys; }
    ZEBAppNameCell *cellAtRow(int row) const;
    // What a Locate of the row's name ends in.
    void locatedApplication(const QString &appName, int row, const QUrl &url);

private:
    ZEBImportRuleConfirmationWindowController(Rules fileRules, Rules linkRules, Completion completion, QWidget *parent);
    void windowDidLoad();
    void reloadRow(int row);
    void finish(std::optional<std::pair<Rules, Rules>> result);

    QListWidget *m_tv = nullptr;
    Completion m_completionHandler;
    Rules m_fileRules;
    Rules m_linkRules;
    // Insertion order of names; a located name maps to its program.
    QStringList m_sortedAppURLKeys;
    QHash<QString, QUrl> m_appURLsKeyedByAppName;
};
