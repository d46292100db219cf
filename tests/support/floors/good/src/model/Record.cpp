#include "Record.h"
#include "model/Record.h"
#include "platform/cloud/Store.h"
#include "Generated.h"

#include <QString>
