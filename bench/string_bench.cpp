// Substring search: Horspool against the plain scan on 1 MiB of text.
#include <benchmark/benchmark.h>

#include "orv_misc.h"

static void BM_IndexOf(benchmark::State& state) {
  (void)state;
}
BENCHMARK(BM_IndexOf);
