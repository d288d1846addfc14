// pf-anno: page annotations through the toolkit, used like the programs it stands beside.
//   pf-anno page [-z] [-r R] [-s SJBZ] W H ANT OUT: a one-page file of W x H whose annotation is the
//     text of ANT read for that page, turned by R quarter turns (setRotation), its INFO the
//     annotation's page information, the annotation as "ANTa" (or with -z "ANTz"), the mask the
//     "Sjbz" chunk read from SJBZ.
//   pf-anno print FILE: the annotation text (toString) of page 1's first annotation chunk for the
//     page's INFO.
//   pf-anno canon [-n] RESERVED IN OUT: the bundled document IN, canonicalized against the names of
//     RESERVED (with -n: names only, links kept), written as a bundled document.
// On failure: the message, exit 1, and no OUT.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "annotation/djv_annotation.h"
#include "chunkmanager/djv_iff.h"
#include "chunkmanager/page_info.h"
#include "djvu_reader.h"
#include "orv_diskstorage.h"
#include "orv_error.h"

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: pf-anno page [-z] [-r R] [-s SJBZ] W H ANT OUT\n"
               "       pf-anno print FILE\n"
               "       pf-anno canon [-n] RESERVED IN OUT\n");
  return 1;
}

[[noreturn]] void refuse(const std::string& why) { ORV_THROW("pf-anno", errInvalidParam, String(why.c_str())); }

AutoPtr<Chunk> leafFromFile(const char* id, const std::string& path) {
  AutoPtr<DiskStorage> in = DiskStorage::create(String(path.c_str()), kAccessRead, kOpenExisting);
  return Chunk::createFromStream(String(Utf8Str(id)), in.get());
}

uint32_t number(const char* text, uint32_t limit, const char* what) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (!*text || *end || errno || v > limit) refuse(std::string("bad ") + what + " \"" + text + "\"");
  return uint32_t(v);
}

void writeDocument(Chunk* root, const char* out, uint32_t mode) {
  AutoPtr<DiskStorageWithRollback> storage = DiskStorageWithRollback::create(String(out), kAccessWrite, kCreateAlways);
  IFF::serialize(storage.get(), root, nullptr, nullptr, mode);
  storage->commit();
}

int page(int argc, char** argv) {
  bool compressed = false;
  int32_t rotation = -1;
  const char* sjbz = nullptr;
  int i = 0;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-z") == 0) {
      compressed = true;
    } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      rotation = int32_t(number(argv[++i], INT32_MAX, "rotation"));
    } else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      sjbz = argv[++i];
    } else {
      return usage();
    }
  }
  if (argc - i != 4) return usage();
  PageInfo info;
  info.width = number(argv[i], kMaxInfoWord, "width");
  info.height = number(argv[i + 1], kMaxInfoWord, "height");
  AutoPtr<Chunk> text = leafFromFile("ANTa", argv[i + 2]);
  AutoPtr<Annotation> annotation = Annotation::create(text.get(), info);
  if (rotation >= 0) annotation->setRotation(rotation);
  const PageInfo turned = annotation->getPageInfo();
  AutoPtr<ChunkCollection> djvu = ChunkCollection::create(String(Utf8Str("DJVU")));
  djvu->getChildren().add(createInfoChunk(turned));
  if (sjbz) djvu->getChildren().add(leafFromFile("Sjbz", sjbz));
  djvu->getChildren().add(compressed ? annotation->writeANTz(turned) : annotation->writeANTa(turned));
  writeDocument(djvu.get(), argv[i + 3], IFF::smSinglePage);
  return 0;
}

int print(int argc, char** argv) {
  if (argc != 1) return usage();
  AutoPtr<Chunk> root = orv_test::readDjVuFile(argv[0]);
  Chunk* djvu = root.get();
  if (root->getId() == String(Utf8Str("DJVM"))) {
    const int32_t first = root->find(String(Utf8Str("DJVU")), -1, false);
    if (first < 0) refuse("no page");
    djvu = root->getChildren()[uint32_t(first)].get();
  }
  const int32_t infoAt = djvu->find(String(Utf8Str("INFO")), -1, false);
  if (infoAt < 0) refuse("page 1 has no INFO");
  PageInfo info;
  Chunk::getPageInfo(djvu->getChildren()[uint32_t(infoAt)].get(), info);
  const int32_t antAt = djvu->find(String(Utf8Str("ANTa")), String(Utf8Str("ANTz")), -1, false);
  if (antAt < 0) return 0;
  AutoPtr<Annotation> annotation = Annotation::create(djvu->getChildren()[uint32_t(antAt)].get(), info);
  const String text = annotation->toString(info);
  std::fwrite(text.getBuffer(), 1, size_t(text.getLength()), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int canon(int argc, char** argv) {
  bool namesOnly = false;
  if (argc > 0 && std::strcmp(argv[0], "-n") == 0) {
    namesOnly = true;
    ++argv, --argc;
  }
  if (argc != 3) return usage();
  AutoPtr<Chunk> reserved = orv_test::readDjVuFile(argv[0]);
  AutoPtr<Chunk> document = orv_test::readDjVuFile(argv[1]);
  if (document->getId() != String(Utf8Str("DJVM"))) refuse(std::string(argv[1]) + ": not a bundled document");
  document->canonicalize(reserved.get(), nullptr, !namesOnly, nullptr, nullptr);
  writeDocument(document.get(), argv[2], IFF::smBundled);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  try {
    if (std::strcmp(argv[1], "page") == 0) return page(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "print") == 0) return print(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "canon") == 0) return canon(argc - 2, argv + 2);
    return usage();
  } catch (const Exception& e) {
    std::fprintf(stderr, "pf-anno: %s\n", e.getErrorMessage().trim().c_str());
    return 1;
  }
}
