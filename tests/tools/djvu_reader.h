// A small reader of single-page and bundled DjVu files into a chunk tree, for the test tools: the
// components of a bundled document are named by their DIRM ids, and every INCL becomes a
// redirector to the included chunk, named by the include.
#pragma once

#include <string>

#include "chunkmanager/chunk.h"

namespace orv_test {

// The tree of the file at `path`: a "DJVU" collection for a single page; for a bundled document a
// "DJVM" collection holding its pages and shared components ("DJVI") in directory order and its
// "NAVM" leaf. A shared component must hold one chunk, which the redirectors of its INCLs stand
// for. Anything else (indirect documents, broken files) throws an Orvane::Exception naming the
// file and the reason.
Orvane::AutoPtr<Orvane::DjVu::Chunk> readDjVuFile(const std::string& path);

}  // namespace orv_test
