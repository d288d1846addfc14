// The base library's core: counted objects, strings, errors and arrays in one include.
#pragma once

#include "orv_autoptr.h"
#include "orv_error.h"
#include "orv_memory.h"
#include "orv_string.h"
