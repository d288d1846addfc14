// How soon a stop takes effect: the milliseconds from a stop to the end of the work it ends.
// - ProfileTrickle: SIGINT to build/pixfold while its profile URL trickles in from a server on
//   127.0.0.1 (one byte every 2 s), half a second after the request reached the server; until the
//   converter has been reaped.
// - HugePage/after_ms: SIGINT to build/pixfold `after_ms` into one 20000x20000 grey page of dark
//   strokes (decoding rows, segmentation, clean-up passes, subsampling, wavelet passes, shape
//   extraction), until the converter has been reaped.
// - HttpCancel/header, /body: requestCancel while HttpManager waits for a trickling answer's header
//   block (in post) or body (in a read), until the request's failure comes back.
// Each row is one stop per repetition, five repetitions: the median and the largest are reported.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/temp_dir.h"
#include "cli_http_util.h"
#include "cli_test_util.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "orv_http.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kHugeSide = 20000;
// A run whose stop does not end it within this is killed, and its row fails.
constexpr double kGiveUpSeconds = 60;

double secondsSince(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The folder of the converter's runs, with a small scan (a.png) and the huge page (huge.pgm), made
// once; an empty path means they could not be made.
const std::string& pagesFolder() {
  static const std::string made = [] {
    static const orv_test::TempDir folder("stop-bench");
    const std::string dir = folder.path();
    if (dir.empty() || !pixfold_test::makeScan(dir, "a.png")) return std::string();
    // The huge page of the converter's signal test.
    if (!pixfold_test::writeStrokePage(dir + "/huge.pgm", kHugeSide)) return std::string();
    return dir;
  }();
  return made;
}

bool havePages(benchmark::State& state) {
  if (!pagesFolder().empty()) return true;
  state.SkipWithError("the pages could not be made (ImageMagick)");
  return false;
}

// Sends SIGINT to a converter run and waits for its end: the seconds in between. A run that goes on
// past kGiveUpSeconds, that does not end with the stop's line, or whose page was done before the
// stop, fails the row.
double stopRun(benchmark::State& state, pixfold_test::PixfoldProcess& p) {
  const auto sent = Clock::now();
  p.kill(SIGINT);
  if (!p.waitForOutput("Interrupted by signal 2.", 1, kGiveUpSeconds)) p.kill(SIGKILL);
  const pixfold_test::RunResult r = p.wait();
  const double seconds = secondsSince(sent);
  if (r.exitCode != 1 || r.out.find("Interrupted by signal 2.") == std::string::npos ||
      r.out.find("  - OK.") != std::string::npos) {
    state.SkipWithError(("the stop did not end the run in its work: " + r.out).c_str());
  }
  return seconds;
}

void BM_ProfileTrickle(benchmark::State& state) {
  if (!havePages(state)) return;
  orv_test::ScriptedServer server(pixfold_test::tricklingProfile());
  for (auto _ : state) {
    const size_t requests = server.requests().size();
    pixfold_test::PixfoldProcess p(pagesFolder(), {"-profxml", server.url("/x"), "a.png", "o.djvu"});
    const auto started = Clock::now();
    while (server.requests().size() == requests && secondsSince(started) < kGiveUpSeconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.SetIterationTime(stopRun(state, p));
  }
}

void BM_HugePage(benchmark::State& state) {
  if (!havePages(state)) return;
  for (auto _ : state) {
    pixfold_test::PixfoldProcess p(pagesFolder(), {"-doc", "huge.pgm", "out.djvu"});
    if (!p.waitForOutput("Processing: huge.pgm (1/1)\n", 1, kGiveUpSeconds)) {
      state.SkipWithError("the page was never started");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    state.SetIterationTime(stopRun(state, p));
  }
}

// The answer whose wait is stopped: its header block (a header line of blanks) or its body,
// one byte every 200 ms.
orv_test::ScriptedServer::Handler trickle(bool header) {
  return pixfold_test::piecewiseAnswer(
      header ? "HTTP/1.1 200 OK\r\nX-Slow: " : "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", 100000, 1, 200,
      nullptr);
}

void BM_HttpCancel(benchmark::State& state, bool header) {
  using namespace Orvane;
  orv_test::ScriptedServer server(trickle(header));
  HttpManagerOptions o;
  o.connectTimeoutMs = o.stallTimeoutMs = 60000;
  AutoPtr<HttpManager> m = HttpManager::create(String(), o);
  for (auto _ : state) {
    Clock::time_point requested;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      requested = Clock::now();
      requestCancel(SIGTERM);
    });
    bool cancelled = false;
    try {
      AutoPtr<HttpConnection> c = m->createConnection(String("127.0.0.1"), uint16_t(server.port()));
      AutoPtr<HttpRequestStream> r = c->createRequestStream(String("GET"), String("/x"), true, nullptr);
      AutoPtr<HttpResponseStream> answer = r->post(nullptr, 0);
      char buffer[256];
      while (answer->readBytes(buffer, sizeof buffer, false) != 0) {
      }
    } catch (const Exception& e) {
      cancelled = std::string(e.what()).find("Cancelled (reason 15).") != std::string::npos;
    }
    const auto ended = Clock::now();
    stopper.join();
    clearCancelRequest();
    if (!cancelled) {
      state.SkipWithError("the request did not end with its cancel");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(ended - requested).count());
  }
}

// One stop per repetition; the median says how soon, the largest how late it got.
void fiveStops(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace

BENCHMARK(BM_ProfileTrickle)->Apply(fiveStops);
BENCHMARK(BM_HugePage)->ArgName("after_ms")->Arg(500)->Arg(2000)->Arg(6000)->Arg(12000)->Apply(fiveStops);
BENCHMARK_CAPTURE(BM_HttpCancel, header, true)->Apply(fiveStops);
BENCHMARK_CAPTURE(BM_HttpCancel, body, false)->Apply(fiveStops);
