#pragma once

#include <QString>

// Sounds of the desktop's sound theme, named by freedesktop event id
// ("complete", "bell", ...), played through libcanberra.
namespace ZEBEventSound {

// False when the sound could not be started (no sound server, no such
// sound in the theme); the caller falls back to a beep.
bool play(const QString &eventID);

} // namespace ZEBEventSound
