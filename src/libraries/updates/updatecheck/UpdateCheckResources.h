#pragma once

#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBModuleResources.h"

#include <QString>
#include <QVariantList>

namespace NSBundle {
// The update-check library's resource bundle, found once.
ZEBBundle updateCheckModule();
} // namespace NSBundle

// The update-check library's bundle and its texts.
extern const ZEBModuleResources UpdateCheckResources;

// Option alone (Alt on this platform): the keypad bit and mouse buttons do
// not count, any other modifier does.
namespace UpdateCheckModifiers {
bool isOptionOnly(Qt::KeyboardModifiers modifiers);
// The modifiers held now; tests put their own source in place.
Qt::KeyboardModifiers current();
void setSourceForTesting(std::function<Qt::KeyboardModifiers()> source);
} // namespace UpdateCheckModifiers
