// JB2 and JBIG2 encoder speed on 2550x3300 text pages: one synthetic page (with both coders), and (with
// JB2_BENCH_PAGES=DIR) a group of PBM pages coded page-wise and with a shared dictionary under each quality
// policy. With
// JB2_BENCH_OUT=DIR the coded pages are also written there as indirect DjVu files (DIR/FORM/dict.djbz and
// DIR/FORM/page-NN.djvu).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jb2/jb2_encoder.h"
#include "jbig2/jbig2_encoder.h"
#include "orv_stream.h"
#include "synthetic_text.h"

using namespace Orvane::DjVu::JB2;

namespace {

using bench_text::kPageHeight;
using bench_text::kPageWidth;

struct PackedPage {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> bits;  // MSB first, 1 = white
};

// Lines of blocky "letters" made from a few stroke patterns, like a page of text.
PackedPage syntheticPage() {
  PackedPage p{kPageWidth, kPageHeight, (kPageWidth + 7) / 8, {}};
  p.bits.assign(size_t(p.stride) * size_t(p.height), 0xFF);
  auto ink = [&p](int x, int y) { p.bits[size_t(y) * size_t(p.stride) + size_t(x / 8)] &= uint8_t(~(0x80u >> (x & 7))); };
  bench_text::drawLetters(true, ink);
  return p;
}

bool readPbm(const std::string& path, PackedPage& p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic >> p.width >> p.height;
  if (!in || magic != "P4") return false;
  in.get();
  p.stride = (p.width + 7) / 8;
  std::vector<uint8_t> raw(size_t(p.stride) * size_t(p.height));
  in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  if (!in) return false;
  p.bits.resize(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) p.bits[i] = uint8_t(~raw[i]);  // PBM: 1 = black
  return true;
}

const std::vector<PackedPage>& groupPages() {
  static std::vector<PackedPage> pages = [] {
    std::vector<PackedPage> out;
    const char* dir = std::getenv("JB2_BENCH_PAGES");
    if (!dir) return out;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".pbm") names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      PackedPage p;
      if (readPbm(std::string(dir) + "/" + n, p)) out.push_back(std::move(p));
    }
    return out;
  }();
  return pages;
}

std::string chunk(const std::string& id, const std::string& payload) {
  std::string out = id;
  const uint32_t n = uint32_t(payload.size());
  for (int s = 24; s >= 0; s -= 8) out += char(n >> s);
  out += payload;
  if (n & 1) out += '\0';
  return out;
}

std::string info(int w, int h) {
  const char b[10] = {char(w >> 8), char(w), char(h >> 8), char(h), 24, 0, char(300 & 0xFF), char(300 >> 8), 22, 1};
  return chunk("INFO", std::string(b, 10));
}

void writeFile(const std::string& path, const std::string& form) {
  std::ofstream(path, std::ios::binary) << "AT&T" << chunk("FORM", form);
}

std::string payload(Orvane::MemoryStorage* st) {
  const Orvane::ByteArray& a = st->getArray();
  return std::string(reinterpret_cast<const char*>(a.getBuffer()), a.getSize());
}

// Codes the pages as JB2 (or, with jbig2, as embedded JBIG2 streams); returns the payload bytes, and
// writes the files when out is not empty.
size_t encodeGroup(const std::vector<PackedPage>& pages, int policy, bool shared, const std::string& out, bool jbig2 = false) {
  JB2Encoder::Params params;
  params.qualityPolicy = policy;
  Orvane::AutoPtr<JB2Encoder> enc;
  if (jbig2) {
    enc.assign(Orvane::DjVu::JBIG2::JBIG2Encoder::create(&params).get());
  } else {
    enc = JB2Encoder::create(&params);
  }
  for (const PackedPage& p : pages) enc->addPage(p.bits.data(), p.stride, 1, p.width, p.height, nullptr, 0, 0, nullptr);
  size_t bytes = 0;
  std::string incl;
  if (shared && !enc->isDjbzEmpty()) {
    Orvane::AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
    enc->encodeDjbz(st.get());
    bytes += st->getSize();
    if (!out.empty()) writeFile(out + "/dict.djbz", "DJVI" + chunk("Djbz", payload(st.get())));
    incl = chunk("INCL", "dict.djbz");
  }
  for (uint32_t i = 0; i < pages.size(); ++i) {
    Orvane::AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
    enc->encodeSjbz(i, st.get());
    bytes += st->getSize();
    if (!out.empty()) {
      char name[32];
      std::snprintf(name, sizeof(name), "/page-%02u.djvu", i);
      writeFile(out + name, "DJVU" + info(pages[i].width, pages[i].height) + incl + chunk("Sjbz", payload(st.get())));
    }
  }
  return bytes;
}

void BM_Jb2SyntheticPage(benchmark::State& state) {
  const std::vector<PackedPage> page{syntheticPage()};
  size_t bytes = 0;
  for (auto _ : state) bytes = encodeGroup(page, int(state.range(0)), false, "");
  state.counters["MP/s"] = benchmark::Counter(double(kPageWidth) * kPageHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Jb2SyntheticPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same page as an embedded JBIG2 page stream. Arg: quality policy.
void BM_Jbig2SyntheticPage(benchmark::State& state) {
  const std::vector<PackedPage> page{syntheticPage()};
  size_t bytes = 0;
  for (auto _ : state) bytes = encodeGroup(page, int(state.range(0)), false, "", true);
  state.counters["MP/s"] = benchmark::Counter(double(kPageWidth) * kPageHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Jbig2SyntheticPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Args: quality policy (0..4), then 0 page-wise or 1 shared. The label names the form, as the coded
// pages' folder under JB2_BENCH_OUT does: POLICY-pagewise or POLICY-shared.
void BM_Jb2Group(benchmark::State& state) {
  const std::vector<PackedPage>& pages = groupPages();
  if (pages.empty()) {
    state.SkipWithError("JB2_BENCH_PAGES names no folder of PBM pages");
    return;
  }
  static const char* kPolicies[] = {"lossless", "quasi-lossless", "conservative", "agressive", "lossy"};
  const int policy = int(state.range(0));
  const bool shared = state.range(1) != 0;
  const std::string form = std::string(kPolicies[policy]) + (shared ? "-shared" : "-pagewise");
  size_t bytes = 0;
  for (auto _ : state) bytes = encodeGroup(pages, policy, shared, "");
  if (const char* out = std::getenv("JB2_BENCH_OUT")) {
    const std::string dir = std::string(out) + "/" + form;
    mkdir(out, 0755);
    mkdir(dir.c_str(), 0755);
    encodeGroup(pages, policy, shared, dir);
  }
  double pixels = 0;
  for (const PackedPage& p : pages) pixels += double(p.width) * p.height;
  state.SetLabel(form);
  state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pages/s"] = benchmark::Counter(double(pages.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes/page"] = double(bytes) / double(pages.size());
}
BENCHMARK(BM_Jb2Group)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
