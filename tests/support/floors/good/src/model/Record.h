/*
 * Forward-declares Record and brings in QObject and libraries/base/Format.h with it.
 */
#pragma once

#include "libraries/base/Format.h"

#include <QObject>

class Record;
