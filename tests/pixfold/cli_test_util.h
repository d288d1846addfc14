// Running build/pixfold as a user would and reading what it wrote with the DjVu command-line tools.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pixfold_test {

struct RunResult {
  int exitCode = -1;    // -1 when the program did not exit normally
  int signal = 0;       // the signal that ended it, or 0
  std::string out;      // standard output
  double seconds = 0;   // from the start to the end of the program
  long peakRssKb = 0;   // its largest resident set
};

// Runs pixfold with `args` in the folder `cwd` and waits for it. `umaskValue` is the child's umask.
RunResult runPixfold(const std::string& cwd, const std::vector<std::string>& args, mode_t umaskValue = 022);
// runPixfold within `addressBytes` of address space (RLIMIT_AS). Under AddressSanitizer, whose
// shadow memory alone exceeds any such limit, the sanitizer's own caps stand in: no allocation and
// no resident set beyond the limit.
RunResult runPixfoldWithin(const std::string& cwd, const std::vector<std::string>& args, uint64_t addressBytes);

// A pixfold run in the background; its standard output is read as it comes.
class PixfoldProcess {
 public:
  PixfoldProcess(const std::string& cwd, const std::vector<std::string>& args);
  ~PixfoldProcess();
  // Reads output until it holds `text` `count` times (true) or the program ends or `seconds` pass
  // (false).
  bool waitForOutput(const std::string& text, int count, double seconds);
  void kill(int signal);
  // Waits for the end and reads the rest of the output.
  RunResult wait();
  const std::string& output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

// One chunk line of djvudump: the id ("INFO", "FORM:DJVU", ...) and the rest of the line.
struct DumpChunk {
  std::string id;
  std::string text;
};
// A component of the document as djvudump shows it: the FORM id and its direct children.
struct DumpForm {
  std::string id;  // "DJVU" or "DJVI"
  std::vector<DumpChunk> children;
  // Chunk ids in order, comma separated ("INFO,INCL,Sjbz").
  std::string ids() const;
  // The first child with this id, or null.
  const DumpChunk* find(const std::string& id) const;
  int count(const std::string& id) const;
};
// The components of `djvu` in file order (a single-page file gives one "DJVU").
std::vector<DumpForm> dumpDocument(const std::string& djvu);

// Width, height and dpi from an INFO line of djvudump ("DjVu 300x400, v25, 300 dpi, gamma=2.2").
bool parseInfo(const std::string& text, uint32_t* width, uint32_t* height, uint32_t* dpi);
// Width and height from a BG44/FG44 line that carries them ("..., v1.2 (color), 100x134").
bool parseLayerSize(const std::string& text, uint32_t* width, uint32_t* height);
// The number of slices of an IW44 chunk line ("IW4 data #1, 74 slices, ...").
int parseSlices(const std::string& text);

// The dpi stored in page `page`'s INFO chunk (bytes 6-7, little-endian), read with djvuextract.
int infoDpi(const std::string& djvu, int page);
// `djvused -e n`.
int pageCount(const std::string& djvu);

// A decoded image: width x height pixels of `channels` bytes (1 grey, 3 RGB).
struct Image {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};
// Reads a binary PGM or PPM (P5, P6; maxval 255) or PBM (P4, expanded to grey 0/255).
bool readPnm(const std::string& path, Image* image);
// Renders page `page` (1-based) with ddjvu into a PNM file and reads it; `mode` is ddjvu's -mode
// value ("color", "background", "black"). Fails the test when ddjvu fails.
bool renderPage(const std::string& djvu, int page, Image* image, const std::string& mode = "color");

// Whether the folder holds a hidden working file of the rollback storage.
bool hasWorkingFile(const std::string& folder);
// The names in a folder, hidden ones included.
std::vector<std::string> listFolder(const std::string& folder);
// Whether `path` exists.
bool exists(const std::string& path);
// Quotes a text for the shell.
std::string quote(const std::string& text);
// How many times `part` stands in `text` (overlapping places counted).
int countOf(const std::string& text, const std::string& part);
// The arguments of a run converting the same page `count` times into `output`.
std::vector<std::string> pagesInto(const std::string& input, int count, const std::string& output);

}  // namespace pixfold_test

namespace pixfold_test {

// An input file of the end-to-end tests, made at test time.
struct InputFile {
  std::string name;      // file name in the fixture folder
  const char* what;      // the case in words
  int frames;            // frames the file holds
  bool blackWhite;       // every frame is black and white (always encoded bitonal)
};

// Makes the standard inputs (300x400 each) in `folder` with netpbm, libtiff-tools, ImageMagick and
// cwebp, and returns them in a fixed order. Fails the test when a tool is missing or fails.
std::vector<InputFile> makeStandardInputs(const std::string& folder);

// A colour page of text and a box on gradient paper, 300x400, made in `folder` with ImageMagick.
bool makeScan(const std::string& folder, const std::string& name);

// The "paper" of the scan-like page: its gradient without the text and the box.
constexpr const char* kScanPaper = "paper.png";

// A hang guard, not a speed bound: a stop ends a run within milliseconds (bench/stop_bench.cpp
// measures how soon); a run still going this long after the signal is taken as hung.
constexpr double kStopHangGuardSeconds = 5;

// Writes a side × side grey PGM of paper with rows of dark strokes (strokes of 30 repeating every
// 30 × 40 pixels, the paper's shading every 40 of x + y): a page that takes seconds at every step.
bool writeStrokePage(const std::string& path, uint32_t side);

}  // namespace pixfold_test
