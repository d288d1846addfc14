// WrapperStorage: a storage that gathers everything written to it in memory and hands it to
// another storage, the source, when it is released.
#pragma once

#include "orv_stream.h"

namespace Orvane {

// Every operation works on a memory copy that starts empty (the source is never read) and is
// made at first use; getPos of an unused wrapper is 0 and makes none. At release the memory copy
// is written into the source at the source's current position; a failure there cannot reach
// anyone and is only recorded in the debug file. flushBuffer does nothing. lock and unlock take
// the wrapper's own mutex.
class WrapperStorage : public Storage {
 public:
  static AutoPtr<WrapperStorage> create(Storage* source);
};

}  // namespace Orvane
