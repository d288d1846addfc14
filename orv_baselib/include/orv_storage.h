// Every storage of the base library in one include: streams, memory, disk, rollback and wrapper.
#pragma once

#include "orv_stream.h"
