/*
 * Forward-declares Format and pulls in platform/cloud/Store.h from a base header.
 */
#pragma once

#include "platform/cloud/Store.h"

class Format;
