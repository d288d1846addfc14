/*
 * Runs the pixfold executable as a child process and reads its results with command-line tools.
 * spawn forks with the child's standard output on a pipe, and finish drains that pipe to its end
 * before reaping the child with wait4. runPixfold and runPixfoldWithin do both in one call, while
 * PixfoldProcess keeps the pid and the reading end between calls so a test can watch the output,
 * send a signal, and then wait. The remaining helpers run djvudump, djvused, djvuextract or ddjvu,
 * or build input images, and parse what these print or write.
 */
#include "cli_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "imaging_fixtures.h"

namespace pixfold_test {

namespace {

// The machine-wide data directory of runs whose test names none (ORV_SHARED_DATA_DIR unset): a
// folder of this test process, so no run reaches the machine's own.
const std::string& defaultSharedDataDirectory() {
  // Static, so the folder is made on first use and every run of this test process shares it.
  static TempDir folder;
  return folder.path();
}

// Starts pixfold with its standard output on a pipe, within `addressBytes` of address space when
// that is not 0; returns the pid and the reading end.
pid_t spawn(const std::string& cwd, const std::vector<std::string>& args, mode_t umaskValue, int* readFd,
            uint64_t addressBytes = 0) {
  int fds[2];
  // O_CLOEXEC closes both pipe ends at exec; dup2 onto standard output gives a descriptor without
  // that flag, so only the child's standard output survives into pixfold.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return -1;
  }
  // Built before fork so the child only calls setenv, umask, chdir and exec; the strings in `args`
  // outlive execv.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(PIXFOLD_EXE));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  std::string asanOptions;
  if (addressBytes) {
    const char* old = getenv("ASAN_OPTIONS");
    // The limit in MiB, e.g. 536870912 bytes becomes "512"; any existing ASAN_OPTIONS are kept and
    // the caps appended after a colon.
    const std::string mb = std::to_string(addressBytes >> 20);
    asanOptions = std::string(old && *old ? std::string(old) + ":" : "") + "allocator_may_return_null=1:max_allocation_size_mb=" +
                  mb + ":hard_rss_limit_mb=" + mb;
  }
#endif
  const char* shared = getenv("ORV_SHARED_DATA_DIR");
  // Worked out in the parent, so the shared folder is created by the test process and not
  // separately in each child.
  const std::string sharedDefault = shared && *shared ? std::string() : defaultSharedDataDirectory();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    if (!sharedDefault.empty()) setenv("ORV_SHARED_DATA_DIR", sharedDefault.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    if (addressBytes) setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
#else
    const rlimit limit = {rlim_t(addressBytes), rlim_t(addressBytes)};
    // _exit codes 126 and 127 show up as the run's exit code, telling a refused limit apart from a
    // failed chdir or exec. _exit also keeps the copied test process's buffers and static objects
    // from being flushed or destroyed in the child.
    if (addressBytes && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
#endif
    umask(umaskValue);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(PIXFOLD_EXE, argv.data());
    _exit(127);
  }
  // The parent must drop its write end, otherwise reading the pipe would never see end of file
  // after the child ends.
  close(fds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(fds[0]);
    return -1;
  }
  *readFd = fds[0];
  return pid;
}

// `out` holds whatever was already read, so PixfoldProcess::wait loses none of the text that
// waitForOutput took in.
RunResult finish(pid_t pid, int fd, std::string out) {
  RunResult r;
  char buf[4096];
  ssize_t n;
  // Reads to end of file, retrying reads interrupted by a signal, before reaping; the child exits
  // on its own or by a signal, and in either case its pipe closes.
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, size_t(n));
  }
  close(fd);
  int status = 0;
  rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // If the status is neither an exit nor a signal, exitCode stays -1 and signal stays 0.
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  // ru_maxrss is in kilobytes on Linux.
  r.peakRssKb = usage.ru_maxrss;
  r.out = std::move(out);
  return r;
}

// Only spaces are skipped, which is enough for djvudump's indentation.
std::string trimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

namespace {

RunResult runAndWait(const std::string& cwd, const std::vector<std::string>& args, mode_t umaskValue, uint64_t addressBytes) {
  const auto start = std::chrono::steady_clock::now();
  int fd = -1;
  const pid_t pid = spawn(cwd, args, umaskValue, &fd, addressBytes);
  // When the child could not be started, the default result, exit code -1, is returned.
  if (pid < 0) return RunResult();
  RunResult r = finish(pid, fd, std::string());
  // The time includes fork and exec, not only pixfold's own work.
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

}  // namespace

RunResult runPixfold(const std::string& cwd, const std::vector<std::string>& args, mode_t umaskValue) {
  return runAndWait(cwd, args, umaskValue, 0);
}

RunResult runPixfoldWithin(const std::string& cwd, const std::vector<std::string>& args, uint64_t addressBytes) {
  return runAndWait(cwd, args, 022, addressBytes);
}

PixfoldProcess::PixfoldProcess(const std::string& cwd, const std::vector<std::string>& args) {
  // If spawn fails, pid_ stays -1, and both the destructor and wait skip the child.
  pid_ = spawn(cwd, args, 022, &fd_);
}

// A process that no test waited for is killed and reaped here, so none outlives its test.
PixfoldProcess::~PixfoldProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    finish(pid_, fd_, std::string());
  }
}

bool PixfoldProcess::waitForOutput(const std::string& text, int count, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto found = [&]() {
    int n = 0;
    // Occurrences may overlap, because the search resumes one byte after each match, and counting
    // stops once `count` is reached.
    for (size_t at = out_.find(text); at != std::string::npos && n < count; at = out_.find(text, at + 1)) ++n;
    return n >= count;
  };
  while (!found()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check at the top of the loop.
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    // End of file means pixfold closed its output, so the text can no longer come.
    if (n == 0) return false;
    if (n > 0) out_.append(buf, size_t(n));
  }
  return true;
}

void PixfoldProcess::kill(int signal) { ::kill(pid_, signal); }

RunResult PixfoldProcess::wait() {
  // Ownership of the pid and descriptor ends here: they are reset so the destructor does not kill
  // or reap a second time.
  RunResult r = finish(pid_, fd_, out_);
  pid_ = -1;
  fd_ = -1;
  return r;
}

std::string DumpForm::ids() const {
  std::string s;
  // A comma goes before every id except the first, e.g. INFO then Sjbz gives "INFO,Sjbz".
  for (const DumpChunk& c : children) s += (s.empty() ? "" : ",") + c.id;
  return s;
}

const DumpChunk* DumpForm::find(const std::string& id) const {
  for (const DumpChunk& c : children) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

int DumpForm::count(const std::string& id) const {
  int n = 0;
  // Each matching child adds the bool true, i.e. 1.
  for (const DumpChunk& c : children) n += c.id == id;
  return n;
}

std::vector<DumpForm> dumpDocument(const std::string& djvu) {
  bool ok = false;
  const std::vector<uint8_t> bytes = capture("djvudump " + quote(djvu), &ok);
  EXPECT_TRUE(ok) << "djvudump cannot read " << djvu;
  std::vector<DumpForm> forms;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  bool inForm = false;
  while (std::getline(in, line)) {
    const std::string t = trimLeft(line);
    const size_t space = t.find(' ');
    const std::string id = t.substr(0, space);
    if (id.empty()) continue;
    // "FORM:DJVU" gives a form with id "DJVU", since the first five characters are dropped. Lines
    // that follow are taken as its children.
    if (id == "FORM:DJVU" || id == "FORM:DJVI") {
      forms.push_back(DumpForm{id.substr(5), {}});
      inForm = true;
    } else if (id.rfind("FORM:", 0) == 0) {
      inForm = false;
    } else if (inForm) {
      // The text is whatever follows the bracketed chunk size; it is empty when the line has no
      // ']'. forms.back() exists here because inForm is only set after a push.
      const size_t close = t.find(']');
      std::string text = close == std::string::npos ? std::string() : trimLeft(t.substr(close + 1));
      forms.back().children.push_back(DumpChunk{id, text});
    }
  }
  return forms;
}

bool parseInfo(const std::string& text, uint32_t* width, uint32_t* height, uint32_t* dpi) {
  // %*d skips the version number; the result is true only when width, height and dpi all convert.
  return sscanf(text.c_str(), "DjVu %ux%u, v%*d, %u dpi", width, height, dpi) == 3;
}

bool parseLayerSize(const std::string& text, uint32_t* width, uint32_t* height) {
  // The last ", " is used so earlier commas in the line are passed over; "..., v1.2 (color),
  // 100x134" gives 100 and 134.
  const size_t comma = text.rfind(", ");
  return comma != std::string::npos && sscanf(text.c_str() + comma + 2, "%ux%u", width, height) == 2;
}

int parseSlices(const std::string& text) {
  int number = 0, slices = 0;
  return sscanf(text.c_str(), "IW4 data #%d, %d slices", &number, &slices) == 2 ? slices : -1;
}

int infoDpi(const std::string& djvu, int page) {
  // The INFO chunk is extracted to a file beside the document, one per page number.
  const std::string out = djvu + ".info" + std::to_string(page) + ".bin";
  if (!run("djvuextract " + quote(djvu) + " -page=" + std::to_string(page) + " INFO=" + quote(out))) return -1;
  const std::vector<uint8_t> info = readFile(out);
  if (info.size() < 8) {
    ADD_FAILURE() << "INFO of page " << page << " holds " << info.size() << " bytes";
    return -1;
  }
  // For example, bytes 0x2C and 0x01 give 44 | 256 = 300.
  return info[6] | (info[7] << 8);
}

int pageCount(const std::string& djvu) {
  bool ok = false;
  const std::vector<uint8_t> out = capture("djvused -e n " + quote(djvu), &ok);
  EXPECT_TRUE(ok) << "djvused cannot read " << djvu;
  // djvused prints the count followed by a newline, and atoi stops at the newline.
  return ok ? atoi(std::string(out.begin(), out.end()).c_str()) : -1;
}

bool readPnm(const std::string& path, Image* image) {
  const std::vector<uint8_t> bytes = readFile(path);
  size_t pos = 0;
  // The header's tokens, skipping white space and comments.
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      const char c = char(bytes[pos]);
      if (c == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (isspace(uint8_t(c))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  const std::string magic = token();
  const uint32_t w = uint32_t(atoi(token().c_str()));
  const uint32_t h = uint32_t(atoi(token().c_str()));
  // P4 has no maxval token, so 1 stands in to pass the check.
  const uint32_t maxval = magic == "P4" ? 1 : uint32_t(atoi(token().c_str()));
  ++pos;  // the single white-space byte before the raster
  // A maxval above 255 means two bytes per sample, which this reader refuses.
  if ((magic != "P4" && magic != "P5" && magic != "P6") || w == 0 || h == 0 || maxval == 0 || maxval > 255) {
    ADD_FAILURE() << path << " is no 8-bit binary PNM (" << magic << ")";
    return false;
  }
  image->width = w;
  image->height = h;
  image->channels = magic == "P6" ? 3 : 1;
  // P4 rows are packed and padded to whole bytes; for example w = 10 gives 2 bytes.
  const size_t rowBytes = magic == "P4" ? (w + 7) / 8 : size_t(w) * image->channels;
  if (bytes.size() < pos + rowBytes * h) {
    ADD_FAILURE() << path << " is cut";
    return false;
  }
  image->pixels.assign(size_t(w) * h * image->channels, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = &bytes[pos + rowBytes * y];
    uint8_t* dst = &image->pixels[size_t(y) * w * image->channels];
    if (magic == "P4") {
      // The most significant bit is the leftmost pixel, and a set bit is black, so it becomes 0.
      for (uint32_t x = 0; x < w; ++x) dst[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    } else {
      memcpy(dst, row, rowBytes);
    }
  }
  return true;
}

bool renderPage(const std::string& djvu, int page, Image* image, const std::string& mode) {
  // The mode is part of the file name, so renders of one page in different modes do not overwrite
  // each other.
  const std::string out = djvu + ".page" + std::to_string(page) + "." + mode + ".pnm";
  if (!run("ddjvu -format=pnm -mode=" + mode + " -page=" + std::to_string(page) + " " + quote(djvu) + " " +
           quote(out))) {
    return false;
  }
  return readPnm(out, image);
}

bool hasWorkingFile(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) found = found || strncmp(e->d_name, ".~wt", 4) == 0;
  closedir(d);
  return found;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat, so a symbolic link counts even when its target is missing.
  return lstat(path.c_str(), &st) == 0;
}

std::string quote(const std::string& text) { return orv_test::shellQuote(text); }

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  // Overlapping places count, e.g. "aa" in "aaa" gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> pagesInto(const std::string& input, int count, const std::string& output) {
  // For example, ("a.png", 3, "out.djvu") gives a.png a.png a.png out.djvu.
  std::vector<std::string> args(size_t(count), input);
  args.push_back(output);
  return args;
}

}  // namespace pixfold_test

namespace pixfold_test {

std::vector<InputFile> makeStandardInputs(const std::string& folder) {
  for (const char* tool : {"pbmtext", "pnmpad", "pnmtotiff", "pnmtopng", "tiffcp", "convert", "cwebp"}) {
    // A missing tool gives an empty list; requireTool decides how the test reports it.
    if (!requireTool(tool)) return {};
  }
  const std::string cd = "cd " + quote(folder) + " && ";
  const char* lines[] = {"Page one of the book", "Page two of it", "Page three, the end"};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    if (!run(cd + "pbmtext -builtin fixed '" + lines[i] + "' | pnmpad -white -width 300 -height 400 > text" + n +
             ".pbm && pnmtotiff -g4 -miniswhite text" + n + ".pbm > w" + n + ".tif && pnmtotiff -g4 -minisblack text" +
             n + ".pbm > b" + n + ".tif")) {
      return {};
    }
  }
  // The order matters: later commands read files made earlier, such as photo.jpg for cmyk.jpg and
  // scan.png for scan.webp. paper.png is kept as kScanPaper.
  const char* commands[] = {
      "tiffcp w1.tif w2.tif w3.tif g4-miniswhite.tif && tiffcp b1.tif b2.tif b3.tif g4-minisblack.tif",
      "pnmtopng text1.pbm > bilevel.png",
      "convert -size 300x400 gradient:white-black -colorspace Gray -depth 8 +dither gray.png",
      "convert -size 300x400 -seed 7 plasma:red-blue -blur 0x1 +dither -quality 92 photo.jpg",
      "convert -size 300x400 gradient:'#f6efe0'-'#d9cdb4' -depth 8 +dither png24:paper.png && "
      "convert paper.png -font DejaVu-Sans -pointsize 20 -fill black -annotate +20+50 'Scanned text line one' "
      "-annotate +20+90 'and a second line' -fill '#3050a0' -draw 'rectangle 20,200 280,380' -depth 8 -alpha off "
      "+dither png24:scan.png",
      "convert -size 300x400 xc:white -page +50+60 -size 100x100 xc:red -page +150+200 -size 60x80 xc:blue "
      "-dispose none +dither anim.gif",
      "convert photo.jpg -colorspace CMYK cmyk.jpg",
      "convert photo.jpg -depth 16 png48:deep.png",
      "convert photo.jpg -alpha set -channel A -fx 'i/w' +channel png32:rgba.png",
      "cwebp -quiet -q 90 scan.png -o scan.webp",
      "convert photo.jpg bmp3:photo.bmp",
      "cp text2.pbm text.pbm",
  };
  for (const char* c : commands) {
    if (!run(cd + c)) return {};
  }
  return {
      {"g4-miniswhite.tif", "3-page G4 TIFF, MinIsWhite", 3, true},
      {"g4-minisblack.tif", "3-page G4 TIFF, MinIsBlack", 3, true},
      {"bilevel.png", "1-bit PNG", 1, true},
      {"gray.png", "8-bit grey PNG", 1, false},
      {"photo.jpg", "colour JPEG photo without resolution", 1, false},
      {"scan.png", "scan-like colour page", 1, false},
      {"anim.gif", "3-frame GIF with sub-rectangle frames", 3, false},
      {"cmyk.jpg", "CMYK JPEG", 1, false},
      {"deep.png", "16-bit PNG", 1, false},
      {"rgba.png", "RGBA PNG", 1, false},
      {"scan.webp", "WebP", 1, false},
      {"photo.bmp", "BMP", 1, false},
      {"text.pbm", "PBM", 1, true},
  };
}

// The names in a folder, hidden ones included.
std::vector<std::string> listFolder(const std::string& folder) {
  bool ok = false;
  // -A lists hidden names but not "." and "..". Each name ends at a newline, which ls prints after
  // every entry.
  const std::vector<uint8_t> out = capture("ls -A " + quote(folder), &ok);
  std::vector<std::string> names;
  std::string name;
  for (uint8_t c : out) {
    if (c == '\n') {
      names.push_back(name);
      name.clear();
    } else {
      name += char(c);
    }
  }
  return names;
}

bool makeScan(const std::string& folder, const std::string& name) {
  // The same paper, text style and box as scan.png in makeStandardInputs, with a single line of
  // text.
  return run("cd " + quote(folder) + " && convert -size 300x400 gradient:'#f6efe0'-'#d9cdb4' -font DejaVu-Sans "
             "-pointsize 20 -fill black -annotate +20+50 'Scanned text' -fill '#3050a0' -draw 'rectangle 20,200 280,380' "
             "-depth 8 -alpha off +dither png24:" + quote(name));
}

bool writeStrokePage(const std::string& path, uint32_t side) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%u %u\n255\n", side, side);
  // One row buffer is reused, so a 20000-pixel side needs 20000 bytes of memory while about 400 MB
  // go to the file.
  std::vector<uint8_t> row(side);
  bool ok = true;
  for (uint32_t y = 0; y < side && ok; ++y) {
    // For example, (5, 3) is stroke grey 30, while (20, 3) is paper 200 + 23 = 223; paper values
    // run from 200 to 239.
    for (uint32_t x = 0; x < side; ++x) row[x] = (y % 40 < 6 && x % 30 < 18) ? 30 : uint8_t(200 + (x + y) % 40);
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  // The file is closed even after a short write, and both results must succeed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace pixfold_test
