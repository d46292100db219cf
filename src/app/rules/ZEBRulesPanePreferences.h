#pragma once

// Puts the Rules pane into the preferences window (its Rules item) and lets
// that window hand opened rules files to it.
namespace ZEBRulesPanePreferences {

void install();

} // namespace ZEBRulesPanePreferences
