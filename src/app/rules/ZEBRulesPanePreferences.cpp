/*
 * Gives the preferences window three callbacks that create, refresh and feed a rules pane, so that
 * window handles it as a plain QWidget and needs nothing of the pane's own class.
 */
#include "app/rules/ZEBRulesPanePreferences.h"

#include "app/preferences/ZEBPreferencesWindowController.h"
#include "app/rules/ZEBRulesPane.h"

namespace ZEBRulesPanePreferences {

void install()
{
    ZEBPreferencesWindowController::RulesPaneHooks hooks;
    hooks.makePane = [](QWidget *parent) -> QWidget * { return new ZEBRulesPane(parent); };
    hooks.paneWillShow = [](QWidget *pane) {
        if (auto *rules = qobject_cast<ZEBRulesPane *>(pane))
            rules->setupRulesViewForEmptyOrTVForSection(rules->selectedSegment());
    };
    // A widget that is no rules pane still gets done called, with false.
    hooks.importRulesFromFile = [](QWidget *pane, const QUrl &file, std::function<void(bool)> done) {
        if (auto *rules = qobject_cast<ZEBRulesPane *>(pane))
            rules->importRulesFromFile(file, std::move(done));
        else if (done)
            done(false);
    };
    ZEBPreferencesWindowController::installRulesPane(std::move(hooks));
}

} // namespace ZEBRulesPanePreferences
