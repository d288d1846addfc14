// build/pixfold on every kind of input in every mode, judged by djvudump, djvused and ddjvu.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <ostream>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// Rounds the quotient up, e.g. ceilDiv(400, 3) = (400 + 2) / 3 = 134; b must be nonzero and a + b
// - 1 must fit in 32 bits.
uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// The page layout a mode gives a page of this input.
enum class Layout { kBitonal, kDocument, kCad, kPicture };

// One test parameter: the mode flag and the layout expected for inputs that are not black and
// white, since the test checks black-and-white inputs as kBitonal under every mode.
struct ModeRow {
  // Passed as the first argument, and with its leading '-' dropped it also becomes the instance
  // name.
  const char* option;
  Layout colourLayout;  // of pages that are not black and white
};

// ValuesIn makes one instance of EveryInputInMode per row, so adding a row adds a full run over
// every standard input.
const ModeRow kModes[] = {
    {"-auto", Layout::kDocument},  // every colour or grey input here has more than two levels
    {"-doc", Layout::kDocument},
    {"-bitonal", Layout::kBitonal},
    {"-picture", Layout::kPicture},
    {"-cad", Layout::kCad},
};

// googletest uses this to print the parameter in failure messages, so a failing instance shows its
// flag.
void PrintTo(const ModeRow& row, std::ostream* os) { *os << row.option; }

// The processing lines a run prints for these inputs when every frame converts.
std::string expectedOutput(const std::vector<InputFile>& inputs) {
  // Builds the exact expected output in argument order: an input with 3 frames adds "(1/3)",
  // "(2/3)" and "(3/3)" lines, each followed by "  - OK."; an input with 0 frames adds nothing.
  std::string out;
  for (const InputFile& in : inputs) {
    for (int k = 1; k <= in.frames; ++k) {
      out += "Processing: " + in.name + " (" + std::to_string(k) + "/" + std::to_string(in.frames) + ")\n  - OK.\n";
    }
  }
  return out;
}

// Checks one page's chunks against its layout; INCL may follow INFO on pages with a mask.
void checkPage(const DumpForm& page, Layout layout, uint32_t width, uint32_t height) {
  std::vector<std::string> ids;
  for (const DumpChunk& c : page.children) ids.push_back(c.id);
  // A fatal assertion here leaves only this helper; the caller's remaining checks still run.
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids[0], "INFO");
  std::string rest;  // the ids after INFO and INCL
  for (size_t i = 1; i < ids.size(); ++i) {
    // INCL is accepted only directly after INFO and never on picture pages, and is left out of
    // rest so the layout strings below hold with or without a shared dictionary.
    if (ids[i] == "INCL") {
      EXPECT_EQ(i, 1u) << page.ids();
      EXPECT_NE(layout, Layout::kPicture) << page.ids();
      continue;
    }
    // Joins the remaining ids with commas: INFO,INCL,Sjbz,FG44,BG44 gives "Sjbz,FG44,BG44".
    rest += (rest.empty() ? "" : ",") + ids[i];
  }
  uint32_t bgWidth = 0, bgHeight = 0;
  // The BG44 chunk that find returns; its dump text gives the background size for the document and
  // picture layouts.
  const DumpChunk* bg = page.find("BG44");
  switch (layout) {
    case Layout::kBitonal:
      EXPECT_EQ(rest, "Sjbz");
      return;
    case Layout::kDocument:
      // A document page needs exactly mask, one FG44 and four BG44 chunks, with the background at
      // one third of the page: 300x400 gives 100x134.
      EXPECT_EQ(rest, "Sjbz,FG44,BG44,BG44,BG44,BG44");
      ASSERT_TRUE(bg && parseLayerSize(bg->text, &bgWidth, &bgHeight)) << page.ids();
      EXPECT_EQ(bgWidth, ceilDiv(width, 3));
      EXPECT_EQ(bgHeight, ceilDiv(height, 3));
      return;
    case Layout::kCad:
      // rfind(prefix, 0) == 0 is a starts-with test.
      EXPECT_EQ(rest.rfind("Sjbz,FGbz,BG44", 0), 0u) << rest;
      // This compares characters, not whole ids, so any tail made only of the letters, digits and
      // commas in that string passes, such as further BG44 chunks.
      EXPECT_EQ(rest.find_first_not_of("Sjbz,FGbz,BG44"), std::string::npos) << rest;
      return;
    case Layout::kPicture:
      // A picture page has a full-size background and nothing else: every chunk after INFO is
      // BG44, as the count equals the number of ids minus INFO.
      EXPECT_EQ(rest.rfind("BG44", 0), 0u) << rest;
      EXPECT_EQ(page.count("BG44"), int(ids.size()) - 1) << page.ids();
      ASSERT_TRUE(bg && parseLayerSize(bg->text, &bgWidth, &bgHeight)) << page.ids();
      EXPECT_EQ(bgWidth, width);
      EXPECT_EQ(bgHeight, height);
      return;
  }
}

class EveryInputInMode : public ::testing::TestWithParam<ModeRow> {};

// Converts all standard inputs in one run, then checks the exact output, the page count, each
// page's chunk layout and that ddjvu renders each page at its INFO size.
TEST_P(EveryInputInMode, GivesOnePageAFrameThatReadersDecode) {
  const ModeRow& mode = GetParam();
  for (const char* tool : {"djvudump", "djvused", "ddjvu"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  const std::vector<InputFile> inputs = makeStandardInputs(dir.path());
  ASSERT_FALSE(inputs.empty());
  // Arguments are the mode flag, then the inputs in order, then the output file last.
  std::vector<std::string> args = {mode.option};
  int frames = 0;
  for (const InputFile& in : inputs) {
    args.push_back(in.name);
    // Every frame becomes one page, so the frame total is the expected page count.
    frames += in.frames;
  }
  args.push_back("out.djvu");
  const RunResult r = runPixfold(dir.path(), args);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, expectedOutput(inputs));
  const std::string out = dir.file("out.djvu");
  EXPECT_EQ(pageCount(out), frames);

  std::vector<DumpForm> pages;
  // Only DJVU forms are pages; they come in document order, which is input order and then frame
  // order.
  for (const DumpForm& f : dumpDocument(out)) {
    if (f.id == "DJVU") pages.push_back(f);
  }
  ASSERT_EQ(int(pages.size()), frames);
  // With -eachpage and "page%d", pages are written as page1.pnm, page2.pnm and so on, numbered
  // from 1 as read below.
  ASSERT_TRUE(run("ddjvu -format=pnm -eachpage " + quote(out) + " " + quote(dir.file("page%d.pnm"))));
  // Runs across all inputs, so page index + 1 is the running frame number.
  int index = 0;
  for (const InputFile& in : inputs) {
    for (int k = 0; k < in.frames; ++k, ++index) {
      SCOPED_TRACE(std::string(in.what) + ", frame " + std::to_string(k + 1) + ", page " + std::to_string(index + 1));
      const DumpForm& page = pages[size_t(index)];
      const DumpChunk* info = page.find("INFO");
      uint32_t width = 0, height = 0, dpi = 0;
      ASSERT_TRUE(info && parseInfo(info->text, &width, &height, &dpi)) << page.ids();
      // Every frame of the standard inputs is expected to give a 300x400 page.
      EXPECT_EQ(width, 300u);
      EXPECT_EQ(height, 400u);
      // Black-and-white inputs must be bitonal whatever the mode; the others take the row's
      // layout.
      checkPage(page, in.blackWhite ? Layout::kBitonal : mode.colourLayout, width, height);
      Image rendered;
      ASSERT_TRUE(readPnm(dir.file("page" + std::to_string(index + 1) + ".pnm"), &rendered));
      EXPECT_EQ(rendered.width, width);
      EXPECT_EQ(rendered.height, height);
    }
  }
}

// option + 1 skips the '-', giving instance names such as "auto" and "doc".
INSTANTIATE_TEST_SUITE_P(Pixfold, EveryInputInMode, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.option + 1); });


// A GIF with a logical screen and no image.
std::vector<uint8_t> gifWithoutImage() {
  // Used where a file must yield no page; both tests using it expect an error line naming it.
  return {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0, 0, 0, 0x3B};
}

// The first half of a file.
void cutFile(const std::string& from, const std::string& to) {
  // The file must be longer than 64 bytes; 1000 bytes keep the first 500. A failed assertion ends
  // only this helper.
  std::vector<uint8_t> bytes = readFile(from);
  ASSERT_GT(bytes.size(), 64u) << from;
  bytes.resize(bytes.size() / 2);
  writeFile(to, bytes);
}

std::string realPath(const std::string& path) {
  // realpath with a null buffer allocates its result, which is freed here; on failure the given
  // path is kept, and free of null does nothing.
  char* p = realpath(path.c_str(), nullptr);
  std::string s = p ? p : path;
  free(p);
  return s;
}

// The INFO sizes of a document's pages, as "WxH" texts.
std::vector<std::string> pageSizes(const std::string& djvu) {
  // One "WxH" text per DJVU form in document order; a page without a readable INFO adds a failure
  // and is skipped, leaving the vector shorter than the page count.
  std::vector<std::string> sizes;
  for (const DumpForm& f : dumpDocument(djvu)) {
    if (f.id != "DJVU") continue;
    const DumpChunk* info = f.find("INFO");
    uint32_t w = 0, h = 0, dpi = 0;
    if (!info || !parseInfo(info->text, &w, &h, &dpi)) {
      ADD_FAILURE() << "page without INFO: " << f.ids();
      continue;
    }
    sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
  }
  return sizes;
}

// Passes a folder holding good images, bad files, a FIFO and links back up, and checks walk order,
// skipped entries and the full-path output lines.
TEST(PixfoldFolders, WalkInByteOrderSkippingSpecialFilesAndLoops) {
  for (const char* tool : {"convert", "djvudump"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  const std::string top = dir.file("in");
  // Shell commands run from the temporary folder so the relative names below work.
  const std::string cd = "cd " + quote(dir.path()) + " && ";
  // Each page has its own width, so the page order shows in INFO.
  ASSERT_TRUE(run(cd + "mkdir -p in/sub && convert -size 100x50 xc:gray +dither in/a.png && "
                  "convert -size 110x50 xc:gray +dither in/B.png && convert -size 120x50 xc:gray +dither in/sub/c.png && "
                  "convert -size 130x50 xc:gray +dither in/z.png && echo text > in/notes.txt && "
                  "mkfifo in/fifo.png && ln -s .. in/sub/up && ln -s . in/self"));
  // cut.png is the first half of a.png, so it sorts and fails between a.png and empty.gif.
  cutFile(dir.file("in/a.png"), dir.file("in/cut.png"));
  writeFile(dir.file("in/empty.gif"), gifWithoutImage());

  const RunResult r = runPixfold(dir.path(), {"in", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Byte order puts 'B' (0x42) before 'a' (0x61), and sub is walked where it sorts, before z.png;
  // the four bad files add no page.
  EXPECT_EQ(pageSizes(dir.file("out.djvu")), (std::vector<std::string>{"110x50", "100x50", "120x50", "130x50"}));

  // Entries come as full paths; links back to a folder being walked and the FIFO are skipped.
  const std::string base = realPath(top) + "/";
  // These lines must appear in this order; other text may come between them.
  const std::vector<std::string> lines = {
      "Directory: in",
      "Processing: " + base + "B.png (1/1)",
      "  - OK.",
      "Processing: " + base + "a.png (1/1)",
      "  - OK.",
      "Open failed: " + base + "cut.png",  // or a failed frame after its Processing line
      "Open failed: " + base + "empty.gif",
      "Open failed: " + base + "notes.txt",
      "Directory: " + base + "sub",
      "Processing: " + base + "sub/c.png (1/1)",
      "  - OK.",
      "Processing: " + base + "z.png (1/1)",
      "  - OK.",
  };
  // Search position in the output, just past the last matched line.
  size_t at = 0;
  for (const std::string& line : lines) {
    // For cut.png, the path must appear and an "Error " must follow it; at moves to that error,
    // whether the failure came at open or in a frame.
    if (line.rfind("Open failed: ", 0) == 0 && line.find("cut.png") != std::string::npos) {
      // A cut PNG may open and fail in its frame instead: one error line naming it either way.
      const size_t next = r.out.find(base + "cut.png", at);
      ASSERT_NE(next, std::string::npos) << r.out;
      at = r.out.find("Error ", next);
      ASSERT_NE(at, std::string::npos) << r.out;
      continue;
    }
    const size_t next = r.out.find(line, at);
    ASSERT_NE(next, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
    at = next + line.size();
  }
  // The FIFO and the links named up and self must never be named, so they were neither processed
  // nor walked.
  EXPECT_EQ(r.out.find("fifo"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/up"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/self"), std::string::npos) << r.out;
}

// Cut copies in four containers and an imageless GIF must each give one error line and no page,
// and must not keep the valid file after them from converting.
TEST(PixfoldBadFiles, CutAndEmptyFilesGiveOneErrorLineAndNoPage) {
  for (const char* tool : {"convert", "djvused"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  const std::string cd = "cd " + quote(dir.path()) + " && ";
  // A fixed seed gives the same plasma each run; the JPEG, TIFF and GIF are made from that PNG.
  ASSERT_TRUE(run(cd + "convert -size 300x400 -seed 3 plasma: +dither full.png && convert full.png full.jpg && "
                  "convert full.png -compress LZW full.tif && convert full.png +dither full.gif"));
  std::vector<std::string> args;
  for (const char* ext : {"jpg", "png", "tif", "gif"}) {
    cutFile(dir.file(std::string("full.") + ext), dir.file(std::string("cut.") + ext));
    args.push_back(std::string("cut.") + ext);
  }
  writeFile(dir.file("empty.gif"), gifWithoutImage());
  args.push_back("empty.gif");
  args.push_back("full.png");
  args.push_back("out.djvu");
  const RunResult r = runPixfold(dir.path(), args);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Only full.png gives a page.
  EXPECT_EQ(pageCount(dir.file("out.djvu")), 1);
  // Each bad file: one error line naming nothing but its own failure, then the next file.
  std::string rest = r.out;
  // i + 2 < size skips full.png and out.djvu: with 7 arguments, i runs over the five bad files.
  for (size_t i = 0; i + 2 < args.size(); ++i) {
    SCOPED_TRACE(args[i]);
    // Each bad file's failure is found by this marker in its error line.
    const size_t error = rest.find(" : Orvane::");
    ASSERT_NE(error, std::string::npos) << rest;
    // No "  - OK." may come before that error, so the bad file produced no page.
    EXPECT_EQ(rest.substr(0, error).find("  - OK."), std::string::npos) << rest;
    // Continues after the newline that ends the error line.
    rest = rest.substr(rest.find('\n', error) + 1);
  }
  // After the last error line comes one empty line, then full.png's lines and nothing else.
  EXPECT_EQ(rest, "\nProcessing: full.png (1/1)\n  - OK.\n");
}

// A grey TIFF of netpbm's with the given resolution (ImageMagick refuses very wide images).
bool makeTiff(const std::string& folder, const std::string& name, const std::string& size, const std::string& dpi) {
  // "300x400" gives w "300" and h "400"; a text with no 'x' gives its whole value to both, since
  // npos + 1 wraps to 0.
  const std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
  const std::string x = dpi.substr(0, dpi.find('x')), y = dpi.find('x') == std::string::npos ? x : dpi.substr(dpi.find('x') + 1);
  // Pipes a left-to-right grey ramp into a TIFF with the given resolutions; the result is whether
  // the shell command succeeded.
  return run("cd " + quote(folder) + " && pgmramp -lr " + w + " " + h + " | pnmtotiff -lzw -xresolution " + x +
             " -yresolution " + y + " > " + quote(name));
}

// Patches the first PNG chunk of `type` with `data` (same length) and its CRC.
void patchPngChunk(const std::string& path, const char* type, const std::vector<uint8_t>& data);

// Converts TIFF, PNG and JPEG files with various resolutions under -autoresize and checks each
// page's size, INFO resolution and, for the G4 page, its chunks; a too-wide file must fail alone,
// and without -autoresize the resolution goes into INFO unchanged.
TEST(PixfoldResolution, AutoresizeScalesByTheHorizontalResolution) {
  for (const char* tool : {"convert", "pbmtext", "pgmramp", "pnmtotiff", "tiffset", "djvuextract", "djvudump"}) {
    ASSERT_TRUE(requireTool(tool));
  }
  TempDir dir;
  const std::string d = dir.path();
  ASSERT_TRUE(makeTiff(d, "dpi150.tif", "300x400", "150"));
  ASSERT_TRUE(makeTiff(d, "dpi300.5.tif", "300x400", "300.5"));
  ASSERT_TRUE(makeTiff(d, "dpi200x100.tif", "300x400", "200x100"));
  // A bitonal G4 TIFF at 150 dpi, padded with white to 300x400.
  ASSERT_TRUE(run("cd " + quote(d) + " && pbmtext -builtin fixed 'G4 at 150 dpi' | pnmpad -white -width 300 "
                  "-height 400 | pnmtotiff -g4 -xresolution 150 -yresolution 150 > g4-150.tif"));
  // Unreadable resolutions: zero in each container's own field.
  ASSERT_TRUE(makeTiff(d, "xres0.tif", "300x400", "150"));
  ASSERT_TRUE(run("cd " + quote(d) + " && tiffset -s 282 0 xres0.tif"));
  ASSERT_TRUE(run("cd " + quote(d) + " && convert -size 300x400 gradient:white-gray +dither -units PixelsPerCentimeter "
                  "-density 40 phys0.png && convert -size 300x400 gradient:white-gray +dither -units PixelsPerInch "
                  "-density 150 density0.jpg"));
  patchPngChunk(dir.file("phys0.png"), "pHYs", {0, 0, 0, 0, 0, 0, 0, 0, 1});
  {
    std::vector<uint8_t> jpeg = readFile(dir.file("density0.jpg"));
    const std::string jfif("JFIF\0", 5);
    auto at = std::search(jpeg.begin(), jpeg.end(), jfif.begin(), jfif.end());
    ASSERT_NE(at, jpeg.end());
    const size_t units = size_t(at - jpeg.begin()) + 7;  // after the version
    ASSERT_EQ(jpeg[units], 1);                            // dots per inch
    // Zeroes the four bytes after the units byte and writes the file back.
    for (size_t i = units + 1; i < units + 5; ++i) jpeg[i] = 0;
    writeFile(dir.file("density0.jpg"), jpeg);
  }
  // 30000 pixels at 100 dpi would become 90000 at 300 dpi: INFO cannot hold that.
  ASSERT_TRUE(makeTiff(d, "wide.tif", "30000x8", "100"));

  // One expected page; ids of nullptr leaves its chunk list unchecked.
  struct Row {
    const char* file;
    const char* size;  // of the page after -autoresize
    int dpi;           // in INFO
    const char* ids;
  };
  // Each axis is scaled to 300 dpi by its own resolution: 150 dpi gives 300*2 by 400*2 = 600x800,
  // and 200x100 gives 300*300/200 = 450 by 400*300/100 = 1200. The 300.5 dpi file and the three
  // zeroed resolutions keep 300x400 at 300 dpi.
  const Row rows[] = {
      {"dpi150.tif", "600x800", 300, nullptr},
      {"dpi300.5.tif", "300x400", 300, nullptr},
      {"dpi200x100.tif", "450x1200", 300, nullptr},
      {"g4-150.tif", "600x800", 300, "INFO,Sjbz"},
      {"xres0.tif", "300x400", 300, nullptr},
      {"phys0.png", "300x400", 300, nullptr},
      {"density0.jpg", "300x400", 300, nullptr},
  };
  std::vector<std::string> args = {"-autoresize", "-nodict"};
  for (const Row& row : rows) args.push_back(row.file);
  // At index 5 wide.tif comes after the third row's file; it gives no page, so pages still match
  // rows in order.
  args.insert(args.begin() + 5, "wide.tif");  // in the middle: it fails alone
  args.push_back("out.djvu");
  const RunResult r = runPixfold(d, args);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // wideLines runs from wide.tif's Processing line to the next file's, holding only its own lines.
  const size_t wide = r.out.find("Processing: wide.tif (1/1)\n");
  ASSERT_NE(wide, std::string::npos) << r.out;
  const size_t next = r.out.find("Processing:", wide + 1);
  const std::string wideLines = r.out.substr(wide, next - wide);
  EXPECT_NE(wideLines.find("Error 7: "), std::string::npos) << wideLines;
  EXPECT_EQ(wideLines.find("  - OK."), std::string::npos) << wideLines;

  const std::string out = dir.file("out.djvu");
  const std::vector<std::string> sizes = pageSizes(out);
  // sizeof rows / sizeof rows[0] is the 7 rows: one page each.
  ASSERT_EQ(sizes.size(), sizeof rows / sizeof rows[0]);
  std::vector<DumpForm> pages;
  for (const DumpForm& f : dumpDocument(out)) {
    if (f.id == "DJVU") pages.push_back(f);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(rows[i].file);
    EXPECT_EQ(sizes[i], rows[i].size);
    // infoDpi takes a page number counted from 1.
    EXPECT_EQ(infoDpi(out, int(i) + 1), rows[i].dpi);
    if (rows[i].ids) {
      EXPECT_EQ(pages[i].ids(), rows[i].ids);
    }
  }

  // Without -autoresize the resolution goes into INFO as it is.
  ASSERT_EQ(runPixfold(d, {"dpi150.tif", "dpi200x100.tif", "xres0.tif", "plain.djvu"}).exitCode, 0);
  EXPECT_EQ(pageSizes(dir.file("plain.djvu")), (std::vector<std::string>{"300x400", "300x400", "300x400"}));
  EXPECT_EQ(infoDpi(dir.file("plain.djvu"), 1), 150);
  EXPECT_EQ(infoDpi(dir.file("plain.djvu"), 2), 200);
  EXPECT_EQ(infoDpi(dir.file("plain.djvu"), 3), 300);
}

void patchPngChunk(const std::string& path, const char* type, const std::vector<uint8_t>& data) {
  // Finds the first occurrence of the four type bytes anywhere in the file and reads the
  // big-endian length in the four bytes before it.
  std::vector<uint8_t> png = readFile(path);
  auto at = std::search(png.begin(), png.end(), type, type + 4);
  ASSERT_NE(at, png.end()) << type;
  const size_t start = size_t(at - png.begin());
  const uint32_t length = uint32_t(png[start - 4]) << 24 | uint32_t(png[start - 3]) << 16 |
                          uint32_t(png[start - 2]) << 8 | png[start - 1];
  // Only same-length data is allowed, so no offsets after the chunk move.
  ASSERT_EQ(length, data.size());
  std::copy(data.begin(), data.end(), png.begin() + long(start) + 4);
  // zlib's crc32 over type and data: for a 9-byte chunk that is 13 bytes from start.
  const uint32_t crc = uint32_t(crc32(0, &png[start], uInt(4 + length)));
  // Stores the CRC big-endian, high byte first, right after the data.
  for (int i = 0; i < 4; ++i) png[start + 4 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  writeFile(path, png);
}


// The pixels of an image as RGB (grey repeated three times).
std::vector<uint8_t> toRgb(const Image& image) {
  // Three channels are returned unchanged; any other count is treated as one grey value per pixel.
  if (image.channels == 3) return image.pixels;
  std::vector<uint8_t> rgb;
  rgb.reserve(image.pixels.size() * 3);
  for (uint8_t v : image.pixels) rgb.insert(rgb.end(), {v, v, v});
  return rgb;
}

void writePpm(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
  // rgb must hold width * height * 3 bytes; the header does not check it.
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), rgb.begin(), rgb.end());
  writeFile(path, bytes);
}

// The default mask coding is quasi-lossless: a shape compared with a near match may lose or gain
// pixels that differ from that match alone, never two side by side. The same page through every
// container renders identically, and within a few such pixels of its source.
constexpr size_t kMaxQuasiLosslessPixels = 12;  // 0.01 % of a 300x400 page

// Converts four bitonal inputs to 8 pages and checks each against its source PBM: few differing
// pixels, none side by side, and identical renderings for pages from the same PBM.
TEST(PixfoldFidelity, BitonalPagesKeepTheirPixels) {
  ASSERT_TRUE(requireTool("ddjvu"));
  TempDir dir;
  ASSERT_FALSE(makeStandardInputs(dir.path()).empty());
  const RunResult r = runPixfold(dir.path(), {"text.pbm", "g4-miniswhite.tif", "g4-minisblack.tif", "bilevel.png", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Page n comes from text<sources[n-1]>.pbm.
  const int sources[] = {2, 1, 2, 3, 1, 2, 3, 1};  // textN.pbm of each page
  // Indexed by PBM number 1 to 3; slot 0 is unused.
  std::vector<std::vector<uint8_t>> firstRendering(4);
  for (int page = 1; page <= 8; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const int text = sources[page - 1];
    Image source, rendered;
    ASSERT_TRUE(readPnm(dir.file("text" + std::to_string(text) + ".pbm"), &source));
    ASSERT_TRUE(renderPage(dir.file("out.djvu"), page, &rendered));
    ASSERT_EQ(rendered.width, source.width);
    ASSERT_EQ(rendered.height, source.height);
    const std::vector<uint8_t> rgb = toRgb(rendered);
    std::vector<uint8_t> ink(source.pixels.size());
    size_t differ = 0;
    for (size_t i = 0; i < source.pixels.size(); ++i) {
      // A rendered pixel is ink when its red value is below 128; a source pixel of 0 is ink.
      ink[i] = rgb[3 * i] < 128;
      differ += ink[i] != (source.pixels[i] == 0);
    }
    EXPECT_LE(differ, kMaxQuasiLosslessPixels);
    const uint32_t w = source.width;
    const auto differs = [&](uint32_t x, uint32_t y) {
      const size_t i = size_t(y) * w + x;
      return ink[i] != (source.pixels[i] == 0);
    };
    for (uint32_t y = 0; y < source.height; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (!differs(x, y)) continue;
        // A differing pixel with a differing 4-neighbour breaks the quasi-lossless rule.
        const bool neighbour = (x > 0 && differs(x - 1, y)) || (x + 1 < w && differs(x + 1, y)) ||
                               (y > 0 && differs(x, y - 1)) || (y + 1 < source.height && differs(x, y + 1));
        EXPECT_FALSE(neighbour) << "pixels " << x << "," << y << " and a neighbour differ: more than quasi-lossless";
      }
    }
    // The first page from each PBM becomes the reference; later pages from it must match bit for
    // bit.
    if (firstRendering[size_t(text)].empty()) {
      firstRendering[size_t(text)] = ink;
    } else {
      EXPECT_TRUE(ink == firstRendering[size_t(text)]) << "the same page from another container renders otherwise";
    }
  }
}

// 1-bit BMP and PNG files of a PBM page with a two-colour palette: `light` is index 1's colour
// and `dark` index 0's (0x00RRGGBB), or the other way round with `darkIsOne`.
struct OneBitPalette {
  // Base name of the written .bmp and .png files.
  const char* name;
  uint32_t dark, light;
  bool darkIsOne;
  bool blackWhite;  // read as black and white (encoded bitonal whatever the mode)
};

// Writes `name`.bmp and `name`.png in `folder` from the pixels of a PBM (P4) file.
void writeOneBitFiles(const std::string& folder, const Image& pbm, const OneBitPalette& p) {
  // rowBytes rounds up: 300 pixels pack into 38 bytes.
  const uint32_t w = pbm.width, h = pbm.height, rowBytes = (w + 7) / 8;
  // Row y of palette indices, packed most significant bit first.
  auto indexRow = [&](uint32_t y) {
    std::vector<uint8_t> row(rowBytes, 0);
    for (uint32_t x = 0; x < w; ++x) {
      const bool ink = pbm.pixels[size_t(y) * w + x] == 0;
      // The bit is the pixel's palette index: set for ink when dark is index 1, and for paper when
      // dark is index 0.
      if (ink == p.darkIsOne) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return row;
  };
  // Puts the colours into palette slots: with darkIsOne, index 0 is light and index 1 dark.
  const uint32_t index0 = p.darkIsOne ? p.light : p.dark, index1 = p.darkIsOne ? p.dark : p.light;
  std::vector<uint8_t> bmpRows;
  // y-- > 0 visits h-1 down to 0 without wrapping; each row is padded, 38 bytes to 40.
  for (uint32_t y = h; y-- > 0;) {  // bottom-up, rows padded to 4 bytes
    std::vector<uint8_t> row = indexRow(y);
    row.resize((rowBytes + 3) / 4 * 4, 0);
    bmpRows.insert(bmpRows.end(), row.begin(), row.end());
  }
  writeFile(folder + "/" + p.name + ".bmp", bmpFile(int32_t(w), int32_t(h), 1, 0, {index0, index1}, bmpRows));

  // PNG signature; the chunks follow in the order IHDR, PLTE, IDAT, IEND.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put32be(ihdr, w);
  put32be(ihdr, h);
  ihdr.insert(ihdr.end(), {1, 3, 0, 0, 0});  // 1 bit, palette
  pngChunk(png, "IHDR", ihdr);
  std::vector<uint8_t> plte;
  // Three bytes per colour from 0x00RRGGBB: 0x000080 gives 0, 0, 128.
  for (uint32_t c : {index0, index1}) plte.insert(plte.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  pngChunk(png, "PLTE", plte);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    const std::vector<uint8_t> row = indexRow(y);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // compressBound is the worst-case size; compress stores the real size in n and the buffer is cut
  // to it.
  std::vector<uint8_t> idat(compressBound(uLong(raw.size())));
  uLongf n = uLongf(idat.size());
  ASSERT_EQ(compress(idat.data(), &n, raw.data(), uLong(raw.size())), Z_OK);
  idat.resize(n);
  pngChunk(png, "IDAT", idat);
  pngChunk(png, "IEND", {});
  writeFile(folder + "/" + p.name + ".png", png);
}

// A 1-bit BMP or PNG of black and white gives the PBM's mask whichever index is white; a palette
// of two other colours is thresholded to the same mask under -bitonal and stays a colour page
// under -auto.
TEST(PixfoldFidelity, OneBitPalettesGiveThePbmMaskInEitherOrder) {
  // Writes BMP and PNG copies of text1.pbm with four two-colour palettes and checks, under
  // -bitonal and -auto, which pages are bitonal and that those render to the PBM's pixels.
  ASSERT_TRUE(requireTool("ddjvu"));
  TempDir dir;
  ASSERT_FALSE(makeStandardInputs(dir.path()).empty());
  Image pbm;
  ASSERT_TRUE(readPnm(dir.file("text1.pbm"), &pbm));
  // Black and white in both index orders, then navy and yellow in both orders.
  const OneBitPalette palettes[] = {
      {"black-white", 0x000000, 0xFFFFFF, false, true},
      {"white-black", 0x000000, 0xFFFFFF, true, true},
      {"navy-yellow", 0x000080, 0xFFFF00, false, false},
      {"yellow-navy", 0x000080, 0xFFFF00, true, false},
  };
  // text1.pbm is page 1 and the reference; inputs[i] for i >= 1 comes from palettes[(i - 1) / 2],
  // so i = 1, 2 use the first palette.
  std::vector<std::string> inputs = {"text1.pbm"};
  for (const OneBitPalette& p : palettes) {
    writeOneBitFiles(dir.path(), pbm, p);
    inputs.push_back(std::string(p.name) + ".bmp");
    inputs.push_back(std::string(p.name) + ".png");
  }
  for (const char* mode : {"-bitonal", "-auto"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {mode};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back("out.djvu");
    const RunResult r = runPixfold(dir.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<DumpForm> pages;
    for (const DumpForm& form : dumpDocument(dir.file("out.djvu"))) {
      if (form.id == "DJVU") pages.push_back(form);
    }
    // Each input is a single frame and gives one page.
    ASSERT_EQ(pages.size(), inputs.size());
    Image first;
    ASSERT_TRUE(renderPage(dir.file("out.djvu"), 1, &first, "black"));
    for (size_t i = 1; i < inputs.size(); ++i) {
      SCOPED_TRACE(inputs[i]);
      const OneBitPalette& p = palettes[(i - 1) / 2];
      const bool bitonal = p.blackWhite || std::string(mode) == "-bitonal";
      // A bitonal page has no BG44; a navy-yellow page under -auto must keep one and is not
      // compared.
      EXPECT_EQ(pages[i].count("BG44") == 0, bitonal) << pages[i].ids();
      if (!bitonal) continue;
      Image page;
      ASSERT_TRUE(renderPage(dir.file("out.djvu"), int(i) + 1, &page, "black"));
      // Pixels must equal page 1's exactly, not within a tolerance.
      EXPECT_TRUE(page.pixels == first.pixels) << "the mask differs from the PBM's";
    }
  }
}

// Renders -picture pages from many containers and checks each against the reference decoding: at
// least 28 dB, and no more than 1 dB below c44 coding the same pixels.
TEST(PixfoldFidelity, PicturePagesMatchTheSourceAndTheReferenceCoder) {
  for (const char* tool : {"ddjvu", "c44", "convert"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_FALSE(makeStandardInputs(dir.path()).empty());
  struct Source {
    const char* file;
    int frame;
    bool coalesce;
  };
  // One row per page in argument order; anim.gif gives three pages, so 9 files give 11 pages.
  const Source sources[] = {
      {"photo.jpg", 0, false}, {"cmyk.jpg", 0, false}, {"deep.png", 0, false}, {"rgba.png", 0, false},
      {"anim.gif", 0, true},   {"anim.gif", 1, true},  {"anim.gif", 2, true},  {"photo.bmp", 0, false},
      {"scan.webp", 0, false}, {"gray.png", 0, false}, {"scan.png", 0, false},
  };
  const RunResult r = runPixfold(dir.path(), {"-picture", "photo.jpg", "cmyk.jpg", "deep.png", "rgba.png", "anim.gif",
                                              "photo.bmp", "scan.webp", "gray.png", "scan.png", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  int page = 0;
  for (const Source& s : sources) {
    ++page;
    SCOPED_TRACE(std::string(s.file) + " frame " + std::to_string(s.frame));
    uint32_t w = 0, h = 0;
    // ImageMagick's decoding: alpha over white, CMYK to sRGB, 16 to 8 bits, GIF frames coalesced.
    const std::vector<uint8_t> reference = magickRgb(dir.file(s.file), s.frame, &w, &h, s.coalesce);
    // The reference is three bytes per pixel.
    ASSERT_EQ(reference.size(), size_t(w) * h * 3);
    Image ours;
    ASSERT_TRUE(renderPage(dir.file("out.djvu"), page, &ours));
    ASSERT_EQ(ours.width, w);
    ASSERT_EQ(ours.height, h);
    const double oursDb = psnr(toRgb(ours), reference);
    EXPECT_GE(oursDb, 28.0);
    // c44 with BG44's quality-75 chunk plan on the same pixels.
    const std::string ppm = dir.file("ref" + std::to_string(page) + ".ppm");
    const std::string c44 = dir.file("ref" + std::to_string(page) + ".djvu");
    writePpm(ppm, reference, w, h);
    ASSERT_TRUE(run("c44 -slice 74+10+4+9 " + quote(ppm) + " " + quote(c44)));
    Image theirs;
    ASSERT_TRUE(renderPage(c44, 1, &theirs));
    const double theirsDb = psnr(toRgb(theirs), reference);
    // If c44 reaches 33.5 dB, this page must reach at least 32.5 dB.
    EXPECT_GE(oursDb, theirsDb - 1.0) << "c44: " << theirsDb << " dB";
  }
}

// Converts the scan-like page in three modes; the full render must stay close to the scan and the
// background layer close to the paper outside the picture box.
TEST(PixfoldFidelity, ScanLikePageKeepsItsPaperInTheBackground) {
  for (const char* tool : {"ddjvu", "convert"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_FALSE(makeStandardInputs(dir.path()).empty());
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> scan = magickRgb(dir.file("scan.png"), 0, &w, &h);
  // Overwrites w and h with the paper's size; the loops below index both images with them.
  const std::vector<uint8_t> paper = magickRgb(dir.file(kScanPaper), 0, &w, &h);
  for (const char* mode : {"-doc", "-cad", "-auto"}) {
    SCOPED_TRACE(mode);
    // One output per mode, e.g. "scan-doc.djvu".
    const std::string out = std::string("scan") + mode + ".djvu";
    const RunResult r = runPixfold(dir.path(), {mode, "scan.png", out});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Image page, background;
    ASSERT_TRUE(renderPage(dir.file(out), 1, &page));
    EXPECT_GE(psnr(toRgb(page), scan), 20.0);
    ASSERT_TRUE(renderPage(dir.file(out), 1, &background, "background"));
    ASSERT_EQ(background.width, w);
    // The paper alone, text areas included; the box (20,200 to 280,380) is a picture of its own.
    std::vector<uint8_t> a, b;
    const std::vector<uint8_t> bg = toRgb(background);
    // Widens the box by 6 pixels on each side, skipping x 14 to 286 and y 194 to 386.
    constexpr uint32_t kMargin = 6;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (x + kMargin >= 20 && x <= 280 + kMargin && y + kMargin >= 200 && y <= 380 + kMargin) continue;
        const size_t i = (size_t(y) * w + x) * 3;
        a.insert(a.end(), bg.begin() + long(i), bg.begin() + long(i) + 3);
        b.insert(b.end(), paper.begin() + long(i), paper.begin() + long(i) + 3);
      }
    }
    // a holds three bytes per kept pixel, so more than a quarter of the page must lie outside the
    // box.
    ASSERT_GT(a.size(), scan.size() / 4);
    // The background outside the box must be within 30 dB of the paper alone.
    EXPECT_GE(psnr(a, b), 30.0);
  }
}

}  // namespace
}  // namespace pixfold_test
