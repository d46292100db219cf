#pragma once

#include "libraries/base/ZEBBundle.h"

#include <QString>
#include <QVariantList>

namespace NSBundle {
// The release-notes library's resource bundle, found once.
ZEBBundle releaseNotesModule();
} // namespace NSBundle

namespace WNResources {
// A text of the release-notes bundle; with arguments it is their format.
QString text(const QString &key);
QString textWith(const QString &key, const QVariantList &arguments);
// "WhatsNew_Version" and its tooltip, from the base library's bundle.
QString versionLine(const QString &version, const QString &build);
QString versionDateTooltip(double releaseDate);
} // namespace WNResources
