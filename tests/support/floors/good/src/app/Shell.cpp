#include "../sync/Cloud.h"
#include "downloads/Engine.h"
#include "windows/Proxy.h"

#include <QApplication>
