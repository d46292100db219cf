/*
 * Forward-declares Engine and passes model/Record.h on to whoever includes it.
 */
#pragma once

#include "model/Record.h"

class Engine;
