// The WMI classes on Linux: their rows read from /proc, /sys/class/dmi/id and os-release below a
// root. Nothing here runs a program, and no serial number or UUID of the machine is read.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_posix.h"
#include "orv_utf.h"
#include "orv_wmi_internal.h"

namespace _Orv_Internal_NS_ {

using Orvane::SimpleArray;
using Orvane::String;
using Orvane::Utf8Str;

namespace {

// Longest file read as one value: a sysfs attribute holds at most a page, and the kernel's host
// name and release are far shorter. A longer file holds no such value.
constexpr size_t kMaxValueBytes = 4096;
// Bytes of a kibibyte, the unit of /proc/meminfo.
constexpr uint64_t kKibibyte = 1024;

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isWmiBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWmiBlank(s.back())) s.remove_suffix(1);
  return s;
}

String toString(std::string_view s) { return s.empty() ? String() : String(Utf8Str(s.data()), int32_t(s.size())); }

// Non-empty decimal digits and nothing else, as a value; false on overflow.
bool parseDecimal(std::string_view s, uint64_t& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  uint64_t v = 0;
  if (!readDecimal(p, end, UINT64_MAX, v) || p != end) return false;
  out = v;
  return true;
}

// `path` (absolute) below the root.
std::string below(const String& root, const char* path) {
  std::string p(root.getBuffer(), size_t(root.getLength()));
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p + path;
}

// Opens a regular file for reading; -1 for anything else (missing, a directory, a FIFO, which
// O_NONBLOCK keeps from blocking the open).
int openRegularFile(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The content of a one-value file with the surrounding blanks and line break trimmed; nothing
// when it cannot be read.
std::optional<std::string> readValue(const std::string& path) {
  const int fd = openRegularFile(path);
  if (fd < 0) return std::nullopt;
  char buf[kMaxValueBytes + 1];
  size_t n = 0;
  bool ok = true;
  while (n < sizeof buf) {
    const ssize_t r = read(fd, buf + n, sizeof buf - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    n += size_t(r);
  }
  close(fd);
  if (!ok || n > kMaxValueBytes) return std::nullopt;
  return std::string(trimBlanks(std::string_view(buf, n)));
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// The line buffer getline grows, freed at the end of the scope.
struct LineBuffer {
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { free(data); }
  char* data = nullptr;
  size_t capacity = 0;
};

// Calls `onLine` with each line of the file in turn, without its line break; false when the file
// cannot be opened or fails to read (the lines before the failure have been passed).
template <class OnLine>
bool forEachLine(const std::string& path, OnLine&& onLine) {
  const int fd = openRegularFile(path);
  if (fd < 0) return false;
  std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "r"));
  if (!file) {
    close(fd);
    return false;
  }
  LineBuffer line;
  ssize_t n;
  while ((n = getline(&line.data, &line.capacity, file.get())) >= 0) {
    std::string_view text(line.data, size_t(n));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    onLine(text);
  }
  return !ferror(file.get());
}

// "key : value" split at the first colon, both sides trimmed; false without a colon.
bool splitField(std::string_view line, std::string_view& key, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = trimBlanks(line.substr(0, colon));
  value = trimBlanks(line.substr(colon + 1));
  return true;
}

// --- os-release ---

// The first shell word of an os-release value with its quoting undone, as `. os-release` in sh
// reads it: '...' as it stands, "..." with a backslash before $ ` " or \ removed, bare text with
// every backslash escape undone; nothing for a quote left open.
std::optional<std::string> unquoteShellWord(std::string_view s) {
  std::string out;
  size_t i = 0;
  // An unquoted space or tab ends the word, as in sh.
  while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
    const char c = s[i];
    if (c == '\'') {
      const size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out.append(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == s.size()) return std::nullopt;
        if (s[i] == '"') break;
        if (s[i] == '\\' && i + 1 < s.size() && std::string_view("$`\"\\").find(s[i + 1]) != std::string_view::npos) ++i;
        out += s[i];
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 < s.size()) out += s[i + 1];
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// PRETTY_NAME of one os-release file (its last assignment, as the shell keeps); nothing when the
// file cannot be read, "" when it does not set the name.
std::optional<std::string> readPrettyName(const std::string& path) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::string name;
  const bool read = forEachLine(path, [&](std::string_view line) {
    line = trimBlanks(line);
    if (line.substr(0, kKey.size()) != kKey) return;
    if (std::optional<std::string> value = unquoteShellWord(line.substr(kKey.size()))) name = *value;
  });
  if (!read) return std::nullopt;
  return name;
}

// os-release(5): /etc/os-release, and /usr/lib/os-release only when that cannot be read.
std::string readOsPrettyName(const String& root) {
  std::optional<std::string> name = readPrettyName(below(root, "/etc/os-release"));
  if (!name) name = readPrettyName(below(root, "/usr/lib/os-release"));
  return name ? *name : std::string();
}

// --- /proc/meminfo, /proc/stat ---

struct MemoryInfo {
  std::string totalKiB;      // MemTotal
  std::string availableKiB;  // MemAvailable
};

// "16318464 kB" as "16318464"; "" for anything else.
std::string kibibytes(std::string_view value) {
  if (value.size() >= 2 && value.substr(value.size() - 2) == "kB") value = trimBlanks(value.substr(0, value.size() - 2));
  uint64_t n;
  return parseDecimal(value, n) ? std::string(value) : std::string();
}

MemoryInfo readMemoryInfo(const String& root) {
  MemoryInfo info;
  const bool read = forEachLine(below(root, "/proc/meminfo"), [&](std::string_view line) {
    std::string_view key, value;
    if (!splitField(line, key, value)) return;
    if (key == "MemTotal") info.totalKiB = kibibytes(value);
    if (key == "MemAvailable") info.availableKiB = kibibytes(value);
  });
  return read ? info : MemoryInfo();
}

// MemTotal in bytes, "" when it is not reported.
std::string totalBytes(const MemoryInfo& info) {
  uint64_t kib;
  if (!parseDecimal(info.totalKiB, kib) || kib > UINT64_MAX / kKibibyte) return std::string();
  return std::to_string(kib * kKibibyte);
}

// btime of /proc/stat as yyyymmddHHMMSS.000000+UUU in local time, UUU the offset from UTC in
// minutes (the CIM date form); "" when it is not reported.
std::string readBootTime(const String& root) {
  std::optional<uint64_t> btime;
  const bool read = forEachLine(below(root, "/proc/stat"), [&](std::string_view line) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || line.substr(0, blank) != "btime") return;
    uint64_t seconds;
    if (parseDecimal(trimBlanks(line.substr(blank)), seconds)) btime = seconds;
  });
  BrokenDownTime t;
  if (!read || !btime || *btime > uint64_t(INT64_MAX) || !breakDownLocal(int64_t(*btime), t)) return std::string();
  const long minutes = t.gmtOffset / 60;
  const String text = String::format("%04d%02d%02d%02d%02d%02d.000000%c%03ld", t.year, t.month, t.day, t.hour,
                                     t.minute, t.second, minutes < 0 ? '-' : '+', minutes < 0 ? -minutes : minutes);
  return std::string(text.getBuffer(), size_t(text.getLength()));
}

// --- /proc/cpuinfo ---

struct Processor {
  std::optional<std::string> physicalId, modelName, vendor, cores;
};

// The processors of /proc/cpuinfo in order (each starts at its "processor" line); nothing when
// the file cannot be read.
std::optional<std::vector<Processor>> readProcessors(const String& root) {
  std::vector<Processor> processors;
  const bool read = forEachLine(below(root, "/proc/cpuinfo"), [&](std::string_view line) {
    std::string_view key, value;
    if (!splitField(line, key, value)) return;
    if (key == "processor") {
      processors.emplace_back();
      return;
    }
    if (processors.empty()) return;
    Processor& p = processors.back();
    std::optional<std::string>* field = key == "physical id" ? &p.physicalId
                                        : key == "model name" ? &p.modelName
                                        : key == "vendor_id"  ? &p.vendor
                                        : key == "cpu cores"  ? &p.cores
                                                              : nullptr;
    if (field && !*field) *field = std::string(value);
  });
  if (!read) return std::nullopt;
  return processors;
}

// One package: the processors that share a physical id, with the first of each field they give.
struct Package {
  std::string id;
  Processor first;
  uint64_t processors = 0;
};

std::vector<Package> groupByPackage(const std::vector<Processor>& processors) {
  std::vector<Package> packages;
  for (const Processor& p : processors) {
    // A processor that names no package belongs to package 0, as on machines with one.
    const std::string id = p.physicalId ? *p.physicalId : std::string("0");
    Package* package = nullptr;
    for (Package& known : packages) {
      if (known.id == id) package = &known;
    }
    if (!package) {
      packages.push_back(Package{id, Processor(), 0});
      package = &packages.back();
    }
    ++package->processors;
    if (!package->first.modelName) package->first.modelName = p.modelName;
    if (!package->first.vendor) package->first.vendor = p.vendor;
    if (!package->first.cores) package->first.cores = p.cores;
  }
  return packages;
}

// --- the classes ---

void addRow(SimpleArray<String>& values, std::initializer_list<std::string_view> row) {
  for (std::string_view v : row) values.add(toString(v));
}

std::string hostName(const String& root) { return readValue(below(root, "/proc/sys/kernel/hostname")).value_or(""); }

const char* const kOperatingSystemProperties[] = {"Caption",  "Version", "CSName", "TotalVisibleMemorySize",
                                                  "FreePhysicalMemory", "LastBootUpTime"};

void readOperatingSystem(const String& root, SimpleArray<String>& values) {
  const MemoryInfo memory = readMemoryInfo(root);
  addRow(values, {readOsPrettyName(root), readValue(below(root, "/proc/sys/kernel/osrelease")).value_or(""),
                  hostName(root), memory.totalKiB, memory.availableKiB, readBootTime(root)});
}

const char* const kComputerSystemProperties[] = {"Name", "Manufacturer", "Model", "NumberOfLogicalProcessors",
                                                 "TotalPhysicalMemory"};

void readComputerSystem(const String& root, SimpleArray<String>& values) {
  const std::optional<std::vector<Processor>> processors = readProcessors(root);
  addRow(values, {hostName(root), readValue(below(root, "/sys/class/dmi/id/sys_vendor")).value_or(""),
                  readValue(below(root, "/sys/class/dmi/id/product_name")).value_or(""),
                  processors ? std::to_string(processors->size()) : std::string(),
                  totalBytes(readMemoryInfo(root))});
}

const char* const kProcessorProperties[] = {"DeviceID", "Name", "Manufacturer", "NumberOfCores",
                                            "NumberOfLogicalProcessors"};

void readProcessorRows(const String& root, SimpleArray<String>& values) {
  const std::optional<std::vector<Processor>> processors = readProcessors(root);
  std::vector<Package> packages;
  if (processors) packages = groupByPackage(*processors);
  if (packages.empty()) {
    // One processor package whatever /proc/cpuinfo holds; its count only when the file was read.
    addRow(values, {"CPU0", "", "", "", processors ? "0" : ""});
    return;
  }
  for (const Package& p : packages) {
    addRow(values, {"CPU" + p.id, p.first.modelName.value_or(""), p.first.vendor.value_or(""),
                    p.first.cores.value_or(""), std::to_string(p.processors)});
  }
}

template <size_t N>
constexpr uint32_t countOf(const char* const (&)[N]) {
  return uint32_t(N);
}

const WmiClass kClasses[] = {
    {"Win32_OperatingSystem", kOperatingSystemProperties, countOf(kOperatingSystemProperties), readOperatingSystem},
    {"Win32_ComputerSystem", kComputerSystemProperties, countOf(kComputerSystemProperties), readComputerSystem},
    {"Win32_Processor", kProcessorProperties, countOf(kProcessorProperties), readProcessorRows},
};

}  // namespace

const WmiClass* findWmiClass(const String& name) {
  for (const WmiClass& c : kClasses) {
    if (String::compareNoCase(name, String(Utf8Str(c.name))) == 0) return &c;
  }
  return nullptr;
}

}  // namespace _Orv_Internal_NS_
