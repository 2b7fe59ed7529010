// Computing and listing phi in process, by either root extraction and by the dispatching calc.
#include <benchmark/benchmark.h>

#include "described/phi.h"

namespace {

// One run of places through extract, phi and its listing; the reset of the last run's cells is
// timed too, and costs a few cells per place.
void computeandlist(benchmark::State& state, void (*extract)()) {
  const int places = static_cast<int>(state.range(0));
  for (auto _ : state) {
    resetworkingset();
    startroot();
    DecPlace = places;
    startremainder();
    extract();
    phifinalize();
    benchmark::DoNotOptimize(philisting());
  }
  state.SetLabel(extract == calc ? (places > digitlooplimit ? "whole root" : "digit loop") : "");
}

void BM_calc(benchmark::State& state) { computeandlist(state, calc); }
void BM_digitloop(benchmark::State& state) { computeandlist(state, calcbydigits); }
void BM_wholeroot(benchmark::State& state) { computeandlist(state, calcbyroot); }

BENCHMARK(BM_calc)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(maxdecplace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_digitloop)->Arg(50)->Arg(100)->Arg(150)->Arg(200)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_wholeroot)->Arg(50)->Arg(100)->Arg(150)->Arg(200)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
