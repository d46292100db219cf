#include "model/Record.h"

#include <QWidget>
#include <QtWidgets/QMenu>
