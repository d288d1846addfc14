// Helpers of the page encoder tests: page images, chunk lists and single-page files for the DjVu tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunkmanager/chunk.h"
#include "jb2_test_util.h"

namespace enctest {

// An 8-bit page of 1 (grey) or 3 (RGB) channels, rows packed.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<uint8_t> pixels;
  uint32_t stride() const { return uint32_t(width * channels); }
};

// A scan-like colour page: the mask's ink in dark blue on paper with a soft gradient.
Image scanPage(const jb2test::Mask& ink);
// A grey page: ink 0, paper 255.
Image greyPage(const jb2test::Mask& ink);

// The ids of a page's children in order; a redirector reads "INCL".
std::vector<std::string> childIds(Orvane::DjVu::Chunk* page);
// Writes the page as a single-page file; an INCL child is written as the shared chunk it stands for,
// inside the page, so the DjVu tools decode the page alone.
void writePage(Orvane::DjVu::Chunk* page, const std::string& path);

// The size in the header of a PNM file (comment lines skipped); false when it has none.
bool pnmSize(const std::string& path, int& width, int& height);
// A binary PBM file (1 = ink); an unreadable one fails the test and gives an empty mask.
jb2test::Mask readPbm(const std::string& path);
// ddjvu's mask layer of page `page` (from 1) of a file.
jb2test::Mask renderMask(const std::string& path, int page = 1);
// Writes the pages as a bundled document through IFF::serialize.
void writeDocument(const std::vector<Orvane::DjVu::Chunk*>& pages, const std::string& path);
// Whether ddjvu renders the file (exit 0), with its output in `message`.
bool renders(const std::string& path, std::string& message);

}  // namespace enctest
