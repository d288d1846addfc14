// Helpers of the page encoder tests.
#include "encoder_test_util.h"

#include <gtest/gtest.h>

#include <sstream>

#include "chunkmanager/djv_iff.h"

namespace enctest {

using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkRedirector;

// Rows are width × 3 bytes with no padding. Ink pixels get (20, 30, 110). Paper gets a gradient
// that keeps every channel at 190 or more, so the green channel alone separates ink (30) from
// paper.
Image scanPage(const jb2test::Mask& ink) {
  Image im{ink.width, ink.height, 3, std::vector<uint8_t>(size_t(ink.width) * size_t(ink.height) * 3)};
  for (int y = 0; y < ink.height; ++y) {
    for (int x = 0; x < ink.width; ++x) {
      uint8_t* px = &im.pixels[(size_t(y) * size_t(ink.width) + size_t(x)) * 3];
      if (ink.at(x, y)) {
        px[0] = 20, px[1] = 30, px[2] = 110;
      } else {
        // x is below the width, so 30 * x / width stays within 0..29 and red stays within
        // 206..235, with no wrap in the uint8_t cast; the green and blue lines below work the same
        // way.
        px[0] = uint8_t(235 - 30 * x / ink.width);
        px[1] = uint8_t(225 - 20 * y / ink.height);
        px[2] = uint8_t(190 + 20 * x / ink.width);
      }
    }
  }
  return im;
}

Image greyPage(const jb2test::Mask& ink) {
  Image im{ink.width, ink.height, 1, std::vector<uint8_t>(size_t(ink.width) * size_t(ink.height))};
  // The mask's ink bytes are indexed with the pixel index, one byte per pixel in row order,
  // matching the single-channel layout of the image.
  for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = ink.ink[i] ? 0 : 255;
  return im;
}

// A redirector reports "INCL" in place of its own id, so tests can check where the
// shared-dictionary include sits in the list.
std::vector<std::string> childIds(Chunk* page) {
  std::vector<std::string> ids;
  for (const Orvane::AutoPtr<Chunk>& child : page->getChildren()) {
    ids.push_back(child->isRedirector() ? std::string("INCL") : std::string(child->getId().c_str()));
  }
  return ids;
}

// The FORM body starts with the form type "DJVU", followed by each child as an id-and-payload
// chunk, all wrapped after the "AT&T" file magic.
void writePage(Chunk* page, const std::string& path) {
  std::string body = "DJVU";
  for (const Orvane::AutoPtr<Chunk>& child : page->getChildren()) {
    Chunk* leaf = child.get();
    // A redirector is replaced by the chunk it points at, so the dictionary's own id and payload
    // are written inside the page.
    if (child->isRedirector()) leaf = dynamic_cast<ChunkRedirector*>(child.get())->getTarget().get();
    body += jb2test::chunk(leaf->getId().c_str(), jb2test::payloadOf(leaf));
  }
  jb2test::writeFile(path, "AT&T" + jb2test::chunk("FORM", body));
}

// The magic must be two characters starting with 'P' (for example "P6"), followed by two integers,
// with any '#' comment lines skipped before each one.
bool pnmSize(const std::string& path, int& width, int& height) {
  std::istringstream in(jb2test::readFile(path));
  std::string magic;
  in >> magic;
  if (magic.size() != 2 || magic[0] != 'P') return false;
  int values[2] = {0, 0};
  for (int& v : values) {
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    if (!(in >> v)) return false;
  }
  width = values[0];
  height = values[1];
  return true;
}

jb2test::Mask readPbm(const std::string& path) {
  const std::string data = jb2test::readFile(path);
  int w = 0, h = 0;
  char magic[3] = {};
  int at = 0;
  // sscanf returns 3 only when the magic, width and height were all read; %n does not count toward
  // that, and it stores the offset just past the height.
  if (std::sscanf(data.c_str(), "%2s %d %d%n", magic, &w, &h, &at) != 3 || std::string(magic) != "P4") {
    ADD_FAILURE() << "no PBM in " << path;
    return jb2test::Mask();
  }
  ++at;  // the one white-space byte after the height
  // Each row takes whole bytes: a width of 12 needs 2 bytes, and a width of 8 needs 1.
  const int stride = (w + 7) / 8;
  // The size check covers all h rows before any pixel is read, so the loop below never reads past
  // the data.
  if (data.size() < size_t(at) + size_t(stride) * size_t(h)) {
    ADD_FAILURE() << "a short PBM in " << path;
    return jb2test::Mask();
  }
  jb2test::Mask m(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Bit 7 of each byte is the leftmost of its eight pixels: for x = 9 the code reads byte 1 of
      // the row, shifted right by 7 - 1 = 6.
      m.at(x, y) = (uint8_t(data[size_t(at) + size_t(y) * size_t(stride) + size_t(x / 8)]) >> (7 - (x & 7))) & 1;
    }
  }
  return m;
}

jb2test::Mask renderMask(const std::string& path, int page) {
  const std::string pbm = path + ".mask.pbm";
  // The PBM is written next to the input with ".mask.pbm" appended, and page numbers count from 1
  // as ddjvu's -page does.
  jb2test::run("ddjvu", "-format=pbm -mode=mask -page=" + std::to_string(page) + " '" + path + "' '" + pbm + "'");
  return readPbm(pbm);
}

void writeDocument(const std::vector<Chunk*>& pages, const std::string& path) {
  // The pages become children of a DJVM root, and smBundled serialization writes them into one
  // file in memory before it goes to disk.
  Orvane::AutoPtr<Orvane::DjVu::ChunkCollection> root =
      Orvane::DjVu::ChunkCollection::create(Orvane::String(Orvane::Utf8Str("DJVM")));
  for (Chunk* page : pages) root->getChildren().add(Orvane::AutoPtr<Chunk>(page));
  Orvane::AutoPtr<Orvane::MemoryStorage> storage = Orvane::MemoryStorage::create();
  Orvane::DjVu::IFF::serialize(storage.get(), root.get(), nullptr, nullptr, Orvane::DjVu::IFF::smBundled);
  const Orvane::ByteArray& bytes = storage->getArray();
  jb2test::writeFile(path, std::string(reinterpret_cast<const char*>(bytes.getBuffer()), bytes.getSize()));
}

bool renders(const std::string& path, std::string& message) {
  int code = 0;
  // The rendered image goes to path + ".ppm"; only the exit code decides the result, and the text
  // output is returned for failure messages.
  message = jb2test::run("ddjvu", "-format=ppm '" + path + "' '" + path + ".ppm'", &code);
  return code == 0;
}

}  // namespace enctest
