// build/pixfold on 10-page 2550x3300 300-dpi books, beside the reference tools in the same run:
// cjb2 page by page plus `djvm -c` for bitonal books, c44 for picture pages. Reports the rate
// (MP/s), pages per second, bytes per page and the peak memory of the converter's process; the
// Book/N runs repeat the bitonal pages N times to show how time and memory grow with the book.
// The Single and BitonalBook rows run `pixfold -bitonal` and cjb2 by turns on the same page (one
// page: text, a sparse title page or blank as G4, the text page as 1-bit BMP, PNG and PBM) or book,
// and report medians: pages per second, minor page faults and peak memory of both, and pixfold's
// time over cjb2's (ratio: wall clock; cpu_ratio: user and system time; ms_over_cjb2: the
// difference). The Startup row does the same with both programs printing their usage: start-up
// alone.
// The pages are made at the first run (bench/make-text-pages.sh, ImageMagick, netpbm) in a
// temporary folder, removed at the end; PIXFOLD_BENCH_PAGES names a folder that make-text-pages.sh
// made before, to skip that step. PIXFOLD_BENCH_EXE names another pixfold to time (an older build,
// say) in place of this tree's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/temp_dir.h"

namespace {

constexpr int kPages = 10;
constexpr double kPageMegapixels = 2550.0 * 3300.0 / 1e6;  // US letter at 300 dpi
// Runs of each side in the rows beside cjb2, taken by turns; the rows report the medians. A single
// page takes tens of milliseconds, where a busy machine's noise weighs more.
constexpr int kComparedPageRuns = 9;
constexpr int kComparedBookRuns = 5;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// The converter being timed.
std::string pixfoldExe() {
  const char* other = std::getenv("PIXFOLD_BENCH_EXE");
  return other && *other ? other : PIXFOLD_EXE;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Pages {
  std::string folder;
  std::vector<std::string> bitonal;  // G4 TIFFs of scanned text
  std::vector<std::string> colour;   // PPMs: the same text on gradient paper
  // The first scanned page as G4 TIFF (bitonal[0]), 1-bit BMP, 1-bit PNG and PBM, a blank G4 page
  // and a sparse one (a title page of a few lines).
  std::string textBmp, textPng, textPbm, blankTif, sparseTif;
};

// Makes the pages once; an empty folder means they could not be made.
const Pages& pages() {
  static Pages p = [] {
    Pages made;
    static const orv_test::TempDir folder("pixfold-bench");
    const std::string dir = folder.path();
    const char* premade = std::getenv("PIXFOLD_BENCH_PAGES");
    const std::string text = premade && *premade ? std::string(premade) : dir;
    if (text == dir && !shell("bash " + quote(PIXFOLD_MAKE_TEXT_PAGES) + " " + quote(dir) + " >/dev/null")) return made;
    if (!shell("convert -size 2550x3300 gradient:'#f6efe0'-'#d5c8ad' -depth 8 " + quote(dir + "/paper.ppm"))) return made;
    for (int i = 0; i < kPages; ++i) {
      char n[16];
      std::snprintf(n, sizeof n, "%02d", i);
      const std::string scan = text + "/scan/page-" + n + ".pbm", clean = text + "/clean/page-" + n + ".pbm";
      const std::string tif = dir + "/g4-" + n + ".tif", ppm = dir + "/colour-" + n + ".ppm";
      if (!shell("pnmtotiff -g4 -xresolution 300 -yresolution 300 " + quote(scan) + " > " + quote(tif)) ||
          !shell("convert " + quote(dir + "/paper.ppm") + " " + quote(clean) +
                 " -compose multiply -composite -depth 8 " + quote(ppm))) {
        return made;
      }
      made.bitonal.push_back(tif);
      made.colour.push_back(ppm);
    }
    const std::string first = text + "/scan/page-00.pbm";
    made.textPbm = first;
    made.textBmp = dir + "/text.bmp";
    made.textPng = dir + "/text.png";
    made.blankTif = dir + "/blank.tif";
    made.sparseTif = dir + "/sparse.tif";
    if (!shell("ppmtobmp -bpp 1 " + quote(first) + " > " + quote(made.textBmp) + " 2>/dev/null") ||
        !shell("pnmtopng " + quote(first) + " > " + quote(made.textPng)) ||
        !shell("pbmmake -white 2550 3300 | pnmtotiff -g4 -xresolution 300 -yresolution 300 > " +
               quote(made.blankTif)) ||
        !shell("convert -size 2550x3300 xc:white -font DejaVu-Serif -fill black -pointsize 72 -annotate +400+900 "
               "'A Treatise on Bitonal Pages' -pointsize 40 -annotate +400+1100 'with an introduction' "
               "-annotate +400+2600 'Second edition, 2024' -threshold 50% pbm:- | "
               "pnmtotiff -g4 -xresolution 300 -yresolution 300 > " + quote(made.sparseTif))) {
      return made;
    }
    made.folder = dir;
    return made;
  }();
  return p;
}

// Whether the pages exist; otherwise the benchmark is skipped with the reason.
bool havePages(benchmark::State& state) {
  if (!pages().folder.empty()) return true;
  state.SkipWithError("the bench pages could not be made (ImageMagick, netpbm)");
  return false;
}

struct Outcome {
  bool ok = false;      // exited with status 0
  bool exited = false;  // exited, with any status
  double seconds = 0;
  long peakKiB = 0;
  long minorFaults = 0;
  double cpuSeconds = 0;  // user and system time: steadier than the wall clock on a busy machine
};

// Runs a program with its output thrown away; times it and reads its peak resident size.
Outcome runProgram(const std::vector<std::string>& args) {
  Outcome o;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return o;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.peakKiB = usage.ru_maxrss;
  o.minorFaults = usage.ru_minflt;
  o.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  o.exited = WIFEXITED(status);
  o.ok = o.exited && WEXITSTATUS(status) == 0;
  return o;
}

long fileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

void report(benchmark::State& state, int pageCount, double seconds, long bytes, long peakKiB) {
  state.SetIterationTime(seconds);
  state.counters["MP/s"] = benchmark::Counter(pageCount * kPageMegapixels, benchmark::Counter::kIsRate);
  state.counters["pages_per_s"] = pageCount / seconds;
  state.counters["bytes_per_page"] = double(bytes) / pageCount;
  state.counters["peak_MB"] = double(peakKiB) / 1024;
}

// pixfold in `mode` over the pages, repeated `repeat` times, with or without a shared dictionary.
void runPixfold(benchmark::State& state, const char* mode, const std::vector<std::string>& input, int repeat,
                bool dictionary) {
  if (!havePages(state)) return;
  const Pages& p = pages();
  const std::string out = p.folder + "/pixfold.djvu";
  std::vector<std::string> args = {pixfoldExe(), mode};
  if (!dictionary) args.push_back("-nodict");
  for (int r = 0; r < repeat; ++r) args.insert(args.end(), input.begin(), input.end());
  args.push_back(out);
  for (auto _ : state) {
    const Outcome o = runProgram(args);
    if (!o.ok) {
      state.SkipWithError("pixfold failed");
      return;
    }
    report(state, int(input.size()) * repeat, o.seconds, fileSize(out), o.peakKiB);
  }
}

void BM_PixfoldBitonal(benchmark::State& state) { runPixfold(state, "-auto", pages().bitonal, 1, state.range(0) != 0); }
void BM_PixfoldColour(benchmark::State& state) { runPixfold(state, "-auto", pages().colour, 1, state.range(0) != 0); }
// Picture mode on the colour pages, for the speed beside c44.
void BM_PixfoldPicture(benchmark::State& state) { runPixfold(state, "-picture", pages().colour, 1, false); }
// A book of 10 x N bitonal pages (10 to 300): time should grow linearly, and the peak memory only by
// the coded pages that the document holds until it is written (a few MB from 30 to 300 pages).
void BM_PixfoldBook(benchmark::State& state) { runPixfold(state, "-auto", pages().bitonal, int(state.range(0)), true); }

// cjb2 (lossless) page by page, bundled with djvm -c.
void BM_Cjb2Bitonal(benchmark::State& state) {
  if (!havePages(state)) return;
  const Pages& p = pages();
  const std::string book = p.folder + "/cjb2.djvu";
  for (auto _ : state) {
    double seconds = 0;
    long peak = 0;
    std::vector<std::string> bundle = {"djvm", "-c", book};
    for (int i = 0; i < kPages; ++i) {
      const std::string page = p.folder + "/cjb2-" + std::to_string(i) + ".djvu";
      const Outcome o = runProgram({"cjb2", p.bitonal[size_t(i)], page});
      if (!o.ok) {
        state.SkipWithError("cjb2 failed");
        return;
      }
      seconds += o.seconds;
      peak = std::max(peak, o.peakKiB);
      bundle.push_back(page);
    }
    const Outcome o = runProgram(bundle);
    if (!o.ok) {
      state.SkipWithError("djvm failed");
      return;
    }
    report(state, kPages, seconds + o.seconds, fileSize(book), std::max(peak, o.peakKiB));
  }
}

// c44 page by page on the colour pages (the picture coder alone).
void BM_C44Colour(benchmark::State& state) {
  if (!havePages(state)) return;
  const Pages& p = pages();
  for (auto _ : state) {
    double seconds = 0;
    long peak = 0, bytes = 0;
    for (int i = 0; i < kPages; ++i) {
      const std::string page = p.folder + "/c44-" + std::to_string(i) + ".djvu";
      const Outcome o = runProgram({"c44", "-slice", "74+10+4+9", p.colour[size_t(i)], page});
      if (!o.ok) {
        state.SkipWithError("c44 failed");
        return;
      }
      seconds += o.seconds;
      peak = std::max(peak, o.peakKiB);
      bytes += fileSize(page);
    }
    report(state, kPages, seconds, bytes, peak);
  }
}

// One side of a row beside cjb2: the programs run one after the other, their times and faults
// added, their peaks the largest.
using Runs = std::vector<std::vector<std::string>>;

// With `anyStatus`, a program that exits with another status than 0 counts as run too.
bool runAll(const Runs& runs, Outcome* total, bool anyStatus = false) {
  *total = Outcome{};
  for (const std::vector<std::string>& args : runs) {
    const Outcome o = runProgram(args);
    if (!(anyStatus ? o.exited : o.ok)) return false;
    total->seconds += o.seconds;
    total->minorFaults += o.minorFaults;
    total->cpuSeconds += o.cpuSeconds;
    total->peakKiB = std::max(total->peakKiB, o.peakKiB);
  }
  total->ok = true;
  return true;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs pixfold's and cjb2's side by turns `runs` times and reports the medians of each.
void compareWithCjb2(benchmark::State& state, int runs, int pageCount, const Runs& pixfold, const Runs& cjb2,
                     bool anyStatus = false) {
  for (auto _ : state) {
    std::vector<double> seconds[2], cpu[2];
    std::vector<long> faults[2], peaks[2];
    for (int r = 0; r < runs; ++r) {
      for (int side = 0; side < 2; ++side) {
        Outcome o;
        if (!runAll(side == 0 ? pixfold : cjb2, &o, anyStatus)) {
          state.SkipWithError(side == 0 ? "pixfold failed" : "cjb2 failed");
          return;
        }
        seconds[side].push_back(o.seconds);
        cpu[side].push_back(o.cpuSeconds);
        faults[side].push_back(o.minorFaults);
        peaks[side].push_back(o.peakKiB);
      }
    }
    const double ours = median(seconds[0]), theirs = median(seconds[1]);
    state.SetIterationTime(ours);
    state.counters["pages_per_s"] = pageCount / ours;
    state.counters["faults"] = double(median(faults[0]));
    state.counters["peak_MB"] = double(median(peaks[0])) / 1024;
    state.counters["cjb2_pages_per_s"] = pageCount / theirs;
    state.counters["cjb2_faults"] = double(median(faults[1]));
    state.counters["cjb2_peak_MB"] = double(median(peaks[1])) / 1024;
    state.counters["ratio"] = ours / theirs;
    state.counters["ms_over_cjb2"] = (ours - theirs) * 1000;
    state.counters["cpu_ratio"] = median(cpu[0]) / median(cpu[1]);
  }
}

// The inputs of the single-page rows by their index; cjb2 reads the G4 page of the same content.
enum SingleInput { kTextG4, kBlankG4, kTextBmp, kTextPng, kTextPbm, kSparseG4 };

void BM_Single(benchmark::State& state, SingleInput which) {
  if (!havePages(state)) return;
  const Pages& p = pages();
  const std::string* inputs[] = {&p.bitonal[0], &p.blankTif, &p.textBmp, &p.textPng, &p.textPbm, &p.sparseTif};
  const std::string& g4 = which == kBlankG4 ? p.blankTif : which == kSparseG4 ? p.sparseTif : p.bitonal[0];
  compareWithCjb2(state, kComparedPageRuns, 1, {{pixfoldExe(), "-bitonal", *inputs[which], p.folder + "/single.djvu"}},
                  {{"cjb2", g4, p.folder + "/single-cjb2.djvu"}});
}

// The bitonal book with a dictionary over 20 pages (dict:20) or without one (dict:0), beside cjb2
// page by page plus djvm -c.
void BM_BitonalBook(benchmark::State& state) {
  if (!havePages(state)) return;
  const Pages& p = pages();
  std::vector<std::string> ours = {pixfoldExe(), "-bitonal"};
  if (state.range(0) == 0) {
    ours.push_back("-nodict");
  } else {
    ours.push_back("-dict");
    ours.push_back(std::to_string(state.range(0)));
  }
  ours.insert(ours.end(), p.bitonal.begin(), p.bitonal.end());
  ours.push_back(p.folder + "/book.djvu");
  Runs theirs;
  std::vector<std::string> bundle = {"djvm", "-c", p.folder + "/book-cjb2.djvu"};
  for (int i = 0; i < kPages; ++i) {
    const std::string page = p.folder + "/book-cjb2-" + std::to_string(i) + ".djvu";
    theirs.push_back({"cjb2", p.bitonal[size_t(i)], page});
    bundle.push_back(page);
  }
  theirs.push_back(bundle);
  compareWithCjb2(state, kComparedBookRuns, kPages, {ours}, theirs);
}

// Both programs print their usage and end: the start-up of each, its loading of shared libraries
// included.
void BM_Startup(benchmark::State& state) {
  compareWithCjb2(state, kComparedPageRuns, 1, {{pixfoldExe()}}, {{"cjb2"}}, true);
}

BENCHMARK(BM_Startup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Single, text_g4, kTextG4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Single, sparse_g4, kSparseG4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Single, blank_g4, kBlankG4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Single, text_bmp, kTextBmp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Single, text_png, kTextPng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Single, text_pbm, kTextPbm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BitonalBook)->ArgName("dict")->Arg(20)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PixfoldBitonal)->ArgName("dict")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Cjb2Bitonal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PixfoldColour)->ArgName("dict")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PixfoldPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_C44Colour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PixfoldBook)->ArgName("x10pages")->Arg(1)->Arg(3)->Arg(10)->Arg(30)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
