#pragma once

#include <QUrl>

// The maker's developer page in the Mac App Store.
QUrl halvornMacAppStoreDeveloperPageURL();
