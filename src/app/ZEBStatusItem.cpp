#include "app/ZEBStatusItem.h"
