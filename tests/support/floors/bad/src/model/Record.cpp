#include "app/Shell.h"
#include "platform/Store.h"
// #include "app/Shell.h" only in a comment

  #  include <QMenu>
#include <QObject>
