// The memory's bandwidth as the passes over whole numbers meet it: a triad a := b + s c over arrays
// far larger than the caches, on 1 to N threads, each thread on its own slice; the best of several
// rounds, counting 24 bytes an element (two read, one written), as STREAM does.
//
// Usage: bandwidth [THREADS...]   (default: 1 and every processor this process may use)
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t elements = std::size_t{1} << 27;  // 1 GiB an array, beyond any cache
constexpr int rounds = 5;

// The bytes a second a triad over the arrays moves on threads threads, the best of rounds.
double triad(std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c, int threads) {
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto begun = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const std::size_t from = elements * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
        const std::size_t to = elements * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads);
        for (std::size_t i = from; i < to; ++i) a[i] = b[i] + 3.0 * c[i];
      });
    }
    for (std::thread& thread : pool) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    best = std::max(best, 24.0 * static_cast<double>(elements) / seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, processors};
  // Faulted in on every thread first, so that no round pays for the pages.
  std::vector<double> a(elements, 0.0);
  std::vector<double> b(elements, 1.0);
  std::vector<double> c(elements, 2.0);
  for (const int threads : counts) {
    if (threads < 1) {
      std::fprintf(stderr, "bandwidth: threads must be 1 or more, not %d\n", threads);
      return 2;
    }
    std::printf("threads %d: %.1f GB/s\n", threads, triad(a, b, c, threads) / 1e9);
  }
  return a[elements / 2] == 7.0 ? 0 : 1;
}
