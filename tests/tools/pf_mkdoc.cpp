// pf-mkdoc [-m auto|single|bundled|indirect] [-D DJBZ] OUT PAGE...: builds a document of bilevel
// pages and writes it with IFF::serialize. PAGE is W,H[,SJBZ[,NAME]]: the page size, a file
// holding its Sjbz chunk and the page's component name. -D gives every page a redirector to one
// "Djbz" leaf read from DJBZ. Indirect components go beside OUT. OUT appears only when serialize
// succeeds; a failure prints its message and exits 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunkmanager/chunk.h"
#include "chunkmanager/djv_iff.h"
#include "chunkmanager/page_info.h"
#include "orv_diskstorage.h"
#include "orv_error.h"

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

int usage() {
  std::fprintf(stderr, "usage: pf-mkdoc [-m auto|single|bundled|indirect] [-D DJBZ] OUT W,H[,SJBZ[,NAME]]...\n");
  return 1;
}

AutoPtr<Chunk> leafFromFile(const char* id, const std::string& path) {
  AutoPtr<DiskStorage> in = DiskStorage::create(String(path.c_str()), kAccessRead, kOpenExisting);
  return Chunk::createFromStream(String(Utf8Str(id)), in.get());
}

uint32_t parseSide(const std::string& text, const std::string& page) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v > kMaxInfoWord) {
    ORV_THROW("pf-mkdoc", errInvalidParam, String::format("Bad page size in \"%s\"", page.c_str()));
  }
  return uint32_t(v);
}

// A page from "W,H[,SJBZ[,NAME]]", with a redirector to `dictionary` when it is given.
AutoPtr<Chunk> makePage(const std::string& arg, Chunk* dictionary) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma; fields.size() < 3 && (comma = arg.find(',', start)) != std::string::npos; start = comma + 1) {
    fields.push_back(arg.substr(start, comma - start));
  }
  fields.push_back(arg.substr(start));  // the name may hold commas
  if (fields.size() < 2) ORV_THROW("pf-mkdoc", errInvalidParam, String::format("Bad page \"%s\"", arg.c_str()));
  PageInfo info;
  info.width = parseSide(fields[0], arg);
  info.height = parseSide(fields[1], arg);
  AutoPtr<ChunkCollection> page = ChunkCollection::create(String(Utf8Str("DJVU")));
  page->getChildren().add(createInfoChunk(info));
  if (dictionary) page->getChildren().add(AutoPtr<Chunk>(ChunkRedirector::create(dictionary).get()));
  if (fields.size() > 2 && !fields[2].empty()) page->getChildren().add(leafFromFile("Sjbz", fields[2]));
  if (fields.size() > 3) page->setName(String(fields[3].c_str()));
  return AutoPtr<Chunk>(page.get());
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t mode = IFF::smAuto;
  const char* djbz = nullptr;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-D") == 0) {
      djbz = argv[i + 1];
    } else if (std::strcmp(argv[i], "-m") == 0) {
      static const char* const kModes[] = {"auto", "single", "bundled", "indirect"};
      mode = UINT32_MAX;
      for (uint32_t m = 0; m < 4; ++m) {
        if (std::strcmp(argv[i + 1], kModes[m]) == 0) mode = m;
      }
      if (mode == UINT32_MAX) return usage();
    } else {
      return usage();
    }
  }
  if (argc - i < 2) return usage();
  const String out(argv[i]);
  try {
    AutoPtr<Chunk> dictionary = djbz ? leafFromFile("Djbz", djbz) : AutoPtr<Chunk>();
    AutoPtr<Chunk> root = ChunkCollection::create(String(Utf8Str("DJVM")));
    for (int p = i + 1; p < argc; ++p) root->getChildren().add(makePage(argv[p], dictionary.get()));
    // A single page is written as itself; a document root would be refused in that mode.
    if (mode == IFF::smSinglePage && root->getChildren().getSize() == 1) root = root->getChildren()[0];
    // OUT is written aside and published at the end: a component under its name would be lost.
    const String indexName = Path::getFileName(out);
    for (const AutoPtr<Chunk>& page : root->getChildren()) {
      if (mode == IFF::smIndirect && dynamic_cast<Nameable*>(page.get())->getName() == indexName) {
        ORV_THROW("pf-mkdoc", errInvalidParam,
                  String::format("Invalid component name \"%s\": the index file's own name", indexName.c_str()));
      }
    }
    AutoPtr<StorageLocator> locator = mode == IFF::smIndirect ? StorageLocator::create(out) : AutoPtr<StorageLocator>();
    AutoPtr<DiskStorageWithRollback> storage = DiskStorageWithRollback::create(out, kAccessWrite, kCreateAlways);
    IFF::serialize(storage.get(), root.get(), nullptr, nullptr, mode, locator.get());
    storage->commit();
  } catch (const Exception& e) {
    std::fprintf(stderr, "pf-mkdoc: %s\n", e.getErrorMessage().trim().c_str());
    return 1;
  }
  return 0;
}
