#pragma once

#include <QImage>
#include <QString>

// Writes Shortcuts into the private test home the way a user would.
namespace ZEBShortcutsFixture {

// The script logs its arguments to <folder>/args and its input to
// <folder>/stdin, then ends with `exitCode`.
QString make(const QString &name, bool acceptsInput, const QImage &icon = QImage(), int exitCode = 0);
// A Shortcut running the given shell script body.
QString makeWithScript(const QString &name, const QString &body, bool acceptsInput = false);
QString folderOf(const QString &name);
QString readFile(const QString &path);
// Removes every Shortcut and cached icon: the program runs its cases in one
// process, and so in one home. Their parent folders go whole, as a case may
// have left the Shortcuts folder a link.
void removeAll();

} // namespace ZEBShortcutsFixture
