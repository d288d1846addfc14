// Every storage of the base library in one include: streams, memory, disk, rollback and wrapper.
#pragma once

#include "orv_diskstorage.h"
#include "orv_stream.h"
#include "orv_wrapperstorage.h"
