#include "ZEBTestStatusItem.h"
