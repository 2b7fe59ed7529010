// One multiplication of two numbers of a given number of decimal digits: the decimal transform's
// product (base 10^19) against GMP's mpn_mul (binary) on operands of the same size, and squares.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <random>
#include <vector>

#include "engine/numbers/decimal.h"
#include "engine/product/products.h"
#include "engine/root/sqrt5.h"
#include "engine/testhooks.h"
#include "engine/transform/levels.h"
#include "engine/transform/primes.h"
#include "system/running/threads.h"

namespace {

// Limbs of base 10^19 and of base 2^64 for digits decimal digits.
std::size_t decimallimbs(std::int64_t digits) { return static_cast<std::size_t>((digits + decdigits - 1) / decdigits); }
std::size_t binarylimbs(std::int64_t digits) { return static_cast<std::size_t>(digits * 3.3219280948873623 / 64) + 1; }

void BM_decproduct(benchmark::State& state) {
  const std::size_t n = decimallimbs(state.range(0));
  const bool square = state.range(1) != 0;
  std::mt19937_64 random(1);
  std::vector<declimb> u(n), v(n);
  for (std::size_t i = 0; i < n; ++i) {
    u[i] = random() % decbase;
    v[i] = random() % decbase;
  }
  for (auto _ : state) {
    // As the root takes its products: in the block of the transform's residues.
    const bigblock<declimb> w = decproduct(u.data(), n, square ? u.data() : v.data(), n);
    benchmark::DoNotOptimize(w.data());
  }
  state.SetLabel(square ? "square" : "product");
}

void BM_mpnmul(benchmark::State& state) {
  const std::size_t n = binarylimbs(state.range(0));
  const bool square = state.range(1) != 0;
  std::mt19937_64 random(1);
  std::vector<mp_limb_t> u(n), v(n), w(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    u[i] = random();
    v[i] = random();
  }
  for (auto _ : state) {
    if (square) {
      mpn_sqr(w.data(), u.data(), static_cast<mp_size_t>(n));
    } else {
      mpn_mul(w.data(), u.data(), static_cast<mp_size_t>(n), v.data(), static_cast<mp_size_t>(n));
    }
    benchmark::DoNotOptimize(w.data());
  }
  state.SetLabel(square ? "square" : "product");
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t digits : {1000000, 10000000, 100000000}) {
    for (int square : {0, 1}) b->Args({digits, square});
  }
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
}

BENCHMARK(BM_decproduct)->Apply(sizes);
BENCHMARK(BM_mpnmul)->Apply(sizes);

// A forward and an inverse transform of a range of 2^k residues, as convolveprime runs its halves of
// a third, on each of two threads at once (its own array each), for the column groups in src/engine/transform/columns.cpp.
void BM_transformrange(benchmark::State& state) {
  const std::size_t count = std::size_t{1} << state.range(0);
  const field& f = fieldfor(0, rootcount(2 * count));
  bigblock<u64> x(count);
  for (std::size_t i = 0; i < count; ++i) x[i] = (i * 0x9e3779b97f4a7c15) % f.p;
  for (auto _ : state) {
    forwardrange(x.data(), 0, count, f, 0, 2);
    inverserange(x.data(), 0, count, f, 2);
  }
}
BENCHMARK(BM_transformrange)
    ->DenseRange(24, 27)
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The whole proven root for a number of places, with the transforms shared between two threads from
// a given length on (1: one thread), for sharedlengthfrom in src/tuning.h.
void BM_root(benchmark::State& state) {
  const std::size_t k = decimallimbs(state.range(0));
  const auto sharedfrom = static_cast<std::size_t>(state.range(1));
  usethreads(sharedfrom == 1 ? 1 : 0);
  usesharedfrom(sharedfrom == 1 ? 0 : sharedfrom);
  for (auto _ : state) {
    bigblock<declimb> r;
    benchmark::DoNotOptimize(sqrt5limbs(r, k));
  }
  usethreads(0);
  usesharedfrom(0);
}
BENCHMARK(BM_root)
    ->ArgsProduct({{100000, 1000000, 10000000}, {1, 2048, 8192, 32768, 131072, 524288}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

// The whole proven root of 10^8 places with the longest transform lowered to 2^k (0: as it is,
// 3 2^21 for the check's square), so that its longest products and squares go in pieces one, two or
// three levels deep: what the pieces cost past the real longest transform, which no machine here
// has the memory to reach.
void BM_rootinpieces(benchmark::State& state) {
  const std::size_t k = decimallimbs(100000000);
  uselongesttransform(state.range(0) == 0 ? 0 : std::size_t{1} << state.range(0));
  for (auto _ : state) {
    bigblock<declimb> r;
    benchmark::DoNotOptimize(sqrt5limbs(r, k));
  }
  uselongesttransform(0);
}
BENCHMARK(BM_rootinpieces)
    ->Arg(0)
    ->DenseRange(20, 22)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
