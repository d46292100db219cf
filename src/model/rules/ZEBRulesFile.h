#pragma once

#include "model/rules/ZEBRule.h"
#include "platform/error/ZEBError.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The rules file that carries rules between machines and through a reset:
// a keyed archive of {"fileActions": [finished-download rules],
// "urlActions": [link rules]}.
namespace ZEBRulesFile {

inline const QString fileExtension = QStringLiteral("zebcvac");
inline const QString mimeType = QStringLiteral("application/x-corvane-actions");
inline const QString proposedFileName = QStringLiteral("Corvane Actions.zebcvac");
inline const QString fileActionsKey = QStringLiteral("fileActions");
inline const QString urlActionsKey = QStringLiteral("urlActions");

struct Contents
{
    std::vector<ZEBRulePtr> fileRules;
    std::vector<ZEBRulePtr> linkRules;
    bool isEmpty() const { return fileRules.empty() && linkRules.empty(); }
};

// The stored rules whose target resolves (Shortcut rules and rules whose
// application is gone stay out).
Contents exportableRules();
QByteArray archivedData(const Contents &contents);
// Nothing (and *error) for data that is no rules file: not an archive, a
// class outside the rules', a root that is no dictionary. A list that is not
// an array counts as empty; entries that are not rules are skipped.
std::optional<Contents> read(const QByteArray &data, ZEBError *error = nullptr);

// The path the export writes: ".zebcvac" appended unless the name already
// ends with it in any case.
QString exportPath(const QString &chosenPath);

// Where rule scripts live: $XDG_DATA_HOME/Corvane/Scripts.
QString scriptsFolderPath();
// Whether path lies inside folder, both taken canonically (symbolic links
// followed) and compared at a folder boundary.
bool isInsideFolder(const QString &path, const QString &folder);
// A target an opened rules file may name without the user locating it: an
// installed application (.desktop in the XDG application folders) or an
// executable in the Scripts folder, never anything in the download folder.
bool isTrustedImportTarget(const QString &path);

struct Triage
{
    std::vector<ZEBRulePtr> addableRules;
    std::vector<ZEBRulePtr> rulesNeedingConfirmation;
};
// Sorts imported rules of one list against the stored list: rules the list
// already has (same type, attribute alike in any case) are dropped; rules
// whose target resolves (bookmark, else the stored path, which then gets a
// fresh bookmark) to a trusted target are addable; the others, Shortcut rules
// included, need the user to locate their application.
Triage triage(const std::vector<ZEBRulePtr> &imported, const std::vector<ZEBRulePtr> &stored);

// Gives a fresh ID to every rule whose ID is missing or already taken by a
// stored rule or an earlier rule of the batch.
void assignUnusedRuleIDs(const std::vector<ZEBRulePtr> &rules, QStringList takenIDs);

} // namespace ZEBRulesFile
