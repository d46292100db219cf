#pragma once

#include "libraries/base/ZEBBundle.h"

#include <QString>

// Resource bundles of the maker's libraries: folders "ZEBLibrary_<module>.bundle".
namespace NSBundle {

// Looks in the main bundle's resources, then in the resources of the bundle
// that holds this library's code, then in the main bundle's own folder; the
// first folder found wins. None found stops the process with "unable to find
// bundle named ZEBLibrary_<module>".
ZEBBundle module(const QString &named);

// module("ZEBLibrary_Base"), looked up once per process.
ZEBBundle baseModule();

// The places module() looks in, in order (places the system cannot give are left out).
QStringList moduleSearchPaths();

} // namespace NSBundle
