#include "../downloads/Engine.h"
