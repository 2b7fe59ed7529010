#include "rootdigits.h"

#include <gmp.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using limb = mp_limb_t;
static_assert(GMP_NUMB_BITS == 64 && GMP_NAIL_BITS == 0, "the engine assumes 64-bit limbs without nails");

// Decimal digits peeled from a fraction by one limb multiplication: 10^19 < 2^64.
constexpr int chunkdigits = 19;

// Nodes of at most this many digits are peeled chunk by chunk rather than split. Measured by
// building with other values and timing `phi 10000000` against this build, whole process,
// alternated, medians of 7 runs (as bench/targets.py times phi against the GMP program): 700, 4000
// and 10000 were all within 3 % of 2000, so the figure is not critical.
constexpr std::int64_t leafdigits = 2000;

// Nodes of at least this many digits offer one half to the other thread, and only counts of at
// least this many places start one. Measured like leafdigits: 10^4 and 10^6 were within 2 % of it.
constexpr std::int64_t sharedigits = 100000;

// The powers of ten that fit a limb.
constexpr limb powerof10(int exponent) { return exponent == 0 ? 1 : 10 * powerof10(exponent - 1); }

// An mpz_t that clears itself.
struct bigint {
  mpz_t value;
  bigint() { mpz_init(value); }
  ~bigint() { mpz_clear(value); }
  bigint(const bigint&) = delete;
  bigint& operator=(const bigint&) = delete;
};

// Fork-join among the threads of one run. both() and post() offer tasks; the outer loops of the
// threads (helpuntil, helpuntilidle) and a thread waiting in both() run offered tasks, oldest first.
// A task that needs another task's result joins it, which runs it here if nobody has taken it yet
// and otherwise only waits: a task that helped while waiting could end up waiting, deep in its own
// stack, for a task suspended beneath it. So a task may wait only for work that never waits on it.
class forkjoin {
 public:
  struct task {
    const std::function<void()>* run;
    std::function<void()> owned;  // a posted task's work
    bool taken = false;
    bool done = false;
  };

  explicit forkjoin(bool parallel) : parallel_(parallel) {}

  // Runs every task on the calling thread from now on; for a run whose second thread could not start.
  void serial() { parallel_ = false; }

  // Runs a here and b here or on a thread that is waiting; returns once both have run. b is
  // offered only when share is true.
  void both(bool share, const std::function<void()>& a, const std::function<void()>& b) {
    if (!parallel_ || !share) {
      a();
      b();
      return;
    }
    task offer{&b, {}};
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      offered_.push_back(&offer);
    }
    changed_.notify_all();
    a();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!offer.taken) {
      offered_.erase(std::find(offered_.begin(), offered_.end(), &offer));
      lock.unlock();
      b();
      return;
    }
    while (!offer.done) {
      if (!runone(lock)) changed_.wait(lock);
    }
  }

  // Offers work to the threads and returns it for join; runs it at once when not parallel.
  task* post(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    posted_.push_back(task{nullptr, std::move(work)});
    task& offer = posted_.back();
    offer.run = &offer.owned;
    ++pending_;
    if (parallel_) {
      offered_.push_back(&offer);
      changed_.notify_all();
    } else {
      runtaken(lock, &offer);
    }
    return &offer;
  }

  // Returns once the posted task has run: runs it here if no thread has taken it, else waits.
  void join(task* posted) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!posted->taken) {
      offered_.erase(std::find(offered_.begin(), offered_.end(), posted));
      runtaken(lock, posted);
    }
    changed_.wait(lock, [posted] { return posted->done; });
  }

  // Runs offered tasks until every posted task has run.
  void helpuntilidle() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (pending_ > 0) {
      if (!runone(lock)) changed_.wait(lock);
    }
  }

  // Runs offered tasks until flag is raised.
  void helpuntil(const bool& flag) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!flag) {
      if (!runone(lock)) changed_.wait(lock);
    }
  }

  // Waits, running nothing, until flag is raised.
  void waitfor(const bool& flag) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&flag] { return flag; });
  }

  // Raises flag and wakes every thread that waits.
  void raise(bool& flag) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      flag = true;
    }
    changed_.notify_all();
  }

 private:
  // Runs the oldest offered task, if there is one; lock is held on entry and on return.
  bool runone(std::unique_lock<std::mutex>& lock) {
    if (offered_.empty()) return false;
    task* next = offered_.front();
    offered_.pop_front();
    runtaken(lock, next);
    return true;
  }

  // Runs a task just taken off the queue; lock is held on entry and on return.
  void runtaken(std::unique_lock<std::mutex>& lock, task* next) {
    next->taken = true;
    lock.unlock();
    (*next->run)();
    lock.lock();
    next->done = true;
    if (next->run == &next->owned) {
      next->owned = nullptr;
      --pending_;
    }
    changed_.notify_all();
  }

  bool parallel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<task*> offered_;
  std::list<task> posted_;  // kept until the run ends, so that a finished task can still be joined
  std::size_t pending_ = 0;
};

// Large blocks, for GMP and for the engine's own limbs, come from the system in whole 2 MiB pages
// marked for transparent huge pages, and a freed one is kept for reuse while the kept ones stay
// below a quarter of those in use; smaller blocks, and blocks that GMP had from malloc before, stay
// with malloc. The run asks for a few times its peak memory in large blocks, mostly of recurring
// sizes, and faulting them in 4 KiB at a time was a tenth of its time (perf record). Against the
// same build with every block left to malloc (which keeps freed memory too), alternated, whole
// process: 14 % less time at 10^7 places, 5 % less at 10^8, the same at 10^6, and less peak memory.
// A threshold of 4 MiB instead of 1 MiB lost the gain at 10^7.
namespace bigmemory {

constexpr std::size_t threshold = std::size_t{1} << 20;
constexpr std::size_t hugepage = std::size_t{1} << 21;

std::mutex lock;
std::map<void*, std::size_t> mapped;       // blocks in use and their mapped lengths
std::multimap<std::size_t, void*> kept;    // freed blocks by mapped length
std::size_t inuse = 0;
std::size_t keptbytes = 0;

// Maps length bytes (a multiple of hugepage) aligned to huge pages; null on failure.
void* mapblock(std::size_t length) {
  void* area = ::mmap(nullptr, length + hugepage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t aligned = (start + hugepage - 1) / hugepage * hugepage;
  if (aligned > start) ::munmap(area, aligned - start);
  ::munmap(reinterpret_cast<void*>(aligned + length), start + hugepage - aligned);
  void* block = reinterpret_cast<void*>(aligned);
  ::madvise(block, length, MADV_HUGEPAGE);
  return block;
}

// A block of size bytes; never null: when memory runs out, the new-handler is called as by operator
// new, and without one the process ends with a message and exit status 1.
void* allocate(std::size_t size) {
  if (size >= threshold) {
    const std::size_t length = (size + hugepage - 1) / hugepage * hugepage;
    void* block = nullptr;
    {
      const std::lock_guard<std::mutex> guard(lock);
      const auto fit = kept.lower_bound(length);
      if (fit != kept.end() && fit->first <= length + length / 4) {
        block = fit->second;
        keptbytes -= fit->first;
        inuse += fit->first;
        mapped.emplace(block, fit->first);
        kept.erase(fit);
        return block;
      }
    }
    block = mapblock(length);
    if (block != nullptr) {
      const std::lock_guard<std::mutex> guard(lock);
      mapped.emplace(block, length);
      inuse += length;
      return block;
    }
  }
  for (;;) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) return block;
    // As operator new does: the new-handler may free memory or end the process.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      static const char message[] = "phi: out of memory\n";
      static_cast<void>(::write(STDERR_FILENO, message, sizeof message - 1));
      ::_exit(1);
    }
    handler();
  }
}

// Gives a block back; size is the size it was asked for with.
void release(void* block, std::size_t) {
  std::vector<std::pair<void*, std::size_t>> unmap;
  {
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = mapped.find(block);
    if (found == mapped.end()) {
      std::free(block);
      return;
    }
    const std::size_t length = found->second;
    mapped.erase(found);
    inuse -= length;
    kept.emplace(length, block);
    keptbytes += length;
    while (keptbytes > inuse / 4 && !kept.empty()) {
      const auto largest = std::prev(kept.end());
      unmap.emplace_back(largest->second, largest->first);
      keptbytes -= largest->first;
      kept.erase(largest);
    }
  }
  for (const auto& [area, length] : unmap) ::munmap(area, length);
}

// The block resized from old to size bytes, its contents kept up to the smaller size.
void* reallocate(void* block, std::size_t old, std::size_t size) {
  bool ours = false;
  {
    const std::lock_guard<std::mutex> guard(lock);
    ours = mapped.count(block) != 0;
  }
  if (!ours && size < threshold) {
    void* resized = std::realloc(block, size == 0 ? 1 : size);
    if (resized != nullptr) return resized;
  }
  void* resized = allocate(size);
  std::memcpy(resized, block, std::min(old, size));
  release(block, old);
  return resized;
}

// Routes GMP's allocations through these functions, once for the process.
void install() {
  static const bool installed = [] {
    // Below the threshold, malloc keeps what is freed for the next block rather than handing it
    // back and faulting it in again.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold));
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mp_set_memory_functions(allocate, reallocate, release);
    return true;
  }();
  static_cast<void>(installed);
}

// A std::allocator for the engine's own limbs, by the same functions; it leaves new elements
// uninitialised, as every buffer is written before it is read.
template <typename T>
struct allocator {
  using value_type = T;
  allocator() = default;
  template <typename U>
  allocator(const allocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(bigmemory::allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { release(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U>
  bool operator==(const allocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const allocator<U>&) const { return false; }
};

}  // namespace bigmemory

// Limbs held by the engine.
using limbs = std::vector<limb, bigmemory::allocator<limb>>;

// One run of the engine.
struct engine {
  std::int64_t places;
  int guardbits;
  int checkbits;  // bits tested at each boundary; the error bound is 2^-checkbits
  digitsink sink;
  rootprogress* progress;
  forkjoin pool;
  std::map<std::int64_t, limbs> powers;  // for each split k: 5^k * 2^(k mod 64)
  std::atomic<bool> unsure{false};
  std::atomic<std::uint64_t> digitsdone{0};
};

// An upper bound of digits * log2(10) (log2(10) < 3.321928095), exact enough for 10^9 digits.
std::uint64_t bitsfordigits(std::int64_t digits) {
  return (static_cast<std::uint64_t>(digits) * 3321928095ULL + 999999999ULL) / 1000000000ULL;
}

// The limbs a fraction needs to give digits decimal digits with the guard bits to spare.
std::size_t limbsfor(const engine& e, std::int64_t digits) {
  return static_cast<std::size_t>((bitsfordigits(digits) + static_cast<std::uint64_t>(e.guardbits) + 63) / 64);
}

// Writes the count decimal digits of value (count <= 19, value < 10^count, leading zeros kept) as
// digits at .. at + count - 1 of the sink.
void emit(const engine& e, std::int64_t at, limb value, int count) {
  char text[chunkdigits];
  for (int i = count - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  if (e.sink.text != nullptr) {
    std::memcpy(e.sink.text + at, text, static_cast<std::size_t>(count));
  } else {
    for (int i = 0; i < count; ++i) e.sink.cells[e.places - at - i] = text[i] - '0';
  }
}

// Whether the top bits of the n-limb fraction x are all zeros or all ones: x may then lie within
// 2^-bits of 0 or of 1, too close for the integer part above it to be certain. True as well when x
// has fewer bits than that.
bool nearinteger(const limb* x, std::size_t n, int bits) {
  if (n * 64 < static_cast<std::size_t>(bits)) return true;
  bool zeros = true;
  bool ones = true;
  for (std::size_t i = n; bits > 0; bits -= 64) {
    const limb word = x[--i];
    const int used = std::min(bits, 64);
    const limb top = used == 64 ? word : word >> (64 - used);
    const limb full = used == 64 ? ~limb{0} : (limb{1} << used) - 1;
    zeros = zeros && top == 0;
    ones = ones && top == full;
  }
  return zeros || ones;
}

// Writes the digits decimal digits of the n-limb fraction x (its value x / 2^(64n)) as sink digits
// at ..; x is used up. Each step multiplies by 10^19 and drops the limbs the remaining digits no
// longer need; the fraction left at the end must be clear of 0 and 1.
void peel(engine& e, limb* x, std::size_t n, std::int64_t digits, std::int64_t at) {
  assert(n >= limbsfor(e, digits));
  for (std::int64_t left = digits; left > 0;) {
    const int count = left % chunkdigits == 0 ? chunkdigits : static_cast<int>(left % chunkdigits);
    const limb chunk = mpn_mul_1(x, x, static_cast<mp_size_t>(n), powerof10(count));
    emit(e, at, chunk, count);
    at += count;
    left -= count;
    const std::size_t needed = limbsfor(e, left);
    if (needed < n) {
      x += n - needed;
      n = needed;
    }
  }
  if (nearinteger(x, n, e.checkbits)) e.unsure = true;
  const std::uint64_t done = e.digitsdone += static_cast<std::uint64_t>(digits);
  if (e.progress != nullptr && e.progress->phase == rootprogress::digits) e.progress->done = done;
}

// The top nbottom limbs of frac(x * 10^k) for the n-limb fraction x. As 10^k = 5^k * 2^k, with
// k = 64a + b, frac(x * 10^k) is the low n - a limbs of (x mod 2^(64(n - a))) * 5^k * 2^b: the top a
// limbs of x fall wholly into the integer part and are left out. Marks the run unsure when that
// fraction lies too close to 0 or 1 for the integer part to be certain.
limbs fractiontimes10(engine& e, const limb* x, std::size_t n, std::int64_t k, std::size_t nbottom) {
  const limbs& power = e.powers.at(k);
  const std::size_t low = n - static_cast<std::size_t>(k / 64);
  assert(low >= nbottom);
  limbs product(low + power.size());
  if (low >= power.size()) {
    mpn_mul(product.data(), x, static_cast<mp_size_t>(low), power.data(), static_cast<mp_size_t>(power.size()));
  } else {
    mpn_mul(product.data(), power.data(), static_cast<mp_size_t>(power.size()), x, static_cast<mp_size_t>(low));
  }
  if (nearinteger(product.data(), low, e.checkbits)) e.unsure = true;
  return limbs(product.data() + (low - nbottom), product.data() + low);
}

// Writes the digits decimal digits of the n-limb fraction x as sink digits at ..; x is used up.
// The top half of the digits comes from x's top limbs, the bottom half from frac(x * 10^top); the
// halves are independent, and a large bottom half is offered to the other thread.
//
// Error bound. Let r be x's error in units of 2^-guardbits of its last digit (10^-digits). The
// fractions from Newton's iteration have r <= 2. The top half's truncation of x adds at most 1 to r
// (in the top half's own units the inherited error shrinks), the bottom half inherits r exactly and
// its truncation adds at most 1, and each step of a leaf is such a split with 19 digits on top. So
// r < 3 + depth + leafdigits / 19 < 2^16 throughout: the error stays below 2^-checkbits of the digit
// in question, with checkbits = guardbits - 16. Every fraction whose integer part gives digits (at
// each split, and at the end of each leaf) must lie at least that far from 0 and from 1, or the run
// is marked unsure.
void convert(engine& e, limb* x, std::size_t n, std::int64_t digits, std::int64_t at) {
  if (digits <= leafdigits) {
    peel(e, x, n, digits, at);
    return;
  }
  const std::int64_t top = digits / 2;
  const std::int64_t bottom = digits - top;
  const std::size_t ntop = limbsfor(e, top);
  limbs lower = fractiontimes10(e, x, n, top, limbsfor(e, bottom));
  limb* upper = x + (n - ntop);
  e.pool.both(
      digits >= sharedigits, [&] { convert(e, upper, ntop, top, at); },
      [&] { convert(e, lower.data(), lower.size(), bottom, at + top); });
}

// Adds to ks the split points of a tree over digits digits.
void collectsplits(std::int64_t digits, std::set<std::int64_t>& ks, std::set<std::int64_t>& seen) {
  if (digits <= leafdigits || !seen.insert(digits).second) return;
  ks.insert(digits / 2);
  collectsplits(digits / 2, ks, seen);
  collectsplits(digits - digits / 2, ks, seen);
}

// Fills e.powers with 5^k * 2^(k mod 64) for every split point k of a tree over digits digits. The
// split points of one level are at most two neighbours, each about twice one of the level below, so
// each power is the square of a smaller one times a small power of five.
void makepowers(engine& e, std::int64_t digits) {
  std::set<std::int64_t> ks;
  std::set<std::int64_t> seen;
  collectsplits(digits, ks, seen);
  std::map<std::int64_t, bigint> plain;
  bigint shifted;
  for (const std::int64_t k : ks) {
    mpz_ptr power = plain[k].value;
    auto half = plain.upper_bound(k / 2);
    if (half != plain.begin() && k - 2 * std::prev(half)->first <= 8) {
      --half;
      mpz_mul(power, half->second.value, half->second.value);
      mpz_mul_ui(power, power, static_cast<unsigned long>(std::pow(5, static_cast<double>(k - 2 * half->first))));
    } else {
      mpz_ui_pow_ui(power, 5, static_cast<unsigned long>(k));
    }
    mpz_mul_2exp(shifted.value, power, static_cast<mp_bitcnt_t>(k % 64));
    limbs& stored = e.powers[k];
    stored.assign(mpz_limbs_read(shifted.value), mpz_limbs_read(shifted.value) + mpz_size(shifted.value));
  }
}

// The precisions Newton's iteration passes through, ascending: every one of required, each at most
// twice the one before less 4, the first at most 48.
std::vector<std::uint64_t> newtonschedule(std::set<std::uint64_t> required) {
  std::vector<std::uint64_t> schedule;
  std::uint64_t q = *required.rbegin();
  schedule.push_back(q);
  while (q > 48) {
    const std::uint64_t lowest = (q + 5) / 2;
    auto below = required.lower_bound(q);
    q = below != required.begin() && *std::prev(below) >= lowest ? *std::prev(below) : lowest;
    schedule.push_back(q);
  }
  std::reverse(schedule.begin(), schedule.end());
  return schedule;
}

// Runs Newton's iteration for 1/sqrt(5) through the schedule, leaving y within 2 of
// 2^q / sqrt(5) at each precision q and calling reached(q) there.
//
// One step from q to q' <= 2q - 4: E = 2^2q - 5Y^2 exactly, Y' = Y 2^(q'-q) + floor(Y E / 2^(3q+1-q')),
// which is y' = y + y (1 - 5y^2) / 2 at precision q'. With y = (1 + e) / sqrt(5), the exact step has
// relative error 3e^2/2 + e^3/2; for |Y - 2^q/sqrt(5)| <= 2 that is below 13.5 * 2^(q'-2q) <= 0.85 in
// units of 2^-q', and the floor adds less than 1: again within 2.
void inverseroot(bigint& y, const std::vector<std::uint64_t>& schedule,
                 const std::function<void(std::uint64_t)>& reached) {
  std::uint64_t q = schedule.front();
  mpz_set_d(y.value, std::nearbyint(std::ldexp(1.0 / std::sqrt(5.0), static_cast<int>(q))));
  reached(q);
  bigint square;
  bigint residue;
  for (std::size_t i = 1; i < schedule.size(); ++i) {
    const std::uint64_t next = schedule[i];
    mpz_mul(square.value, y.value, y.value);
    mpz_mul_ui(square.value, square.value, 5);
    mpz_set_ui(residue.value, 0);
    mpz_setbit(residue.value, 2 * q);
    mpz_sub(residue.value, residue.value, square.value);
    mpz_mul(square.value, y.value, residue.value);
    mpz_fdiv_q_2exp(square.value, square.value, 3 * q + 1 - next);
    mpz_mul_2exp(y.value, y.value, next - q);
    mpz_add(y.value, y.value, square.value);
    q = next;
    reached(q);
  }
}

// The n-limb fraction of sqrt(5) from y within 2 of 2^q / sqrt(5) (q >= 64n + 4): the fraction bits
// of floor(5y / 2^(q - 64n)), within 2 of the truth in units of its last bit.
limbs rootfraction(const bigint& y, std::uint64_t q, std::size_t n) {
  assert(q >= 64 * n + 4);
  bigint root;
  mpz_mul_ui(root.value, y.value, 5);
  mpz_fdiv_q_2exp(root.value, root.value, q - 64 * n);
  assert(mpz_tstbit(root.value, 64 * n + 1) == 1 && mpz_sizeinbase(root.value, 2) == 64 * n + 2);
  limbs fraction(n);
  for (std::size_t i = 0; i < n; ++i) fraction[i] = mpz_getlimbn(root.value, static_cast<mp_size_t>(i));
  return fraction;
}

// The fast path: true when every boundary test passed, false when the digits written are unsure.
//
// The tree's leftmost path, its spine, needs the root at falling precisions only: node j holds the
// first spine[j] digits, its top half is node j + 1, the last is a leaf. Newton's iteration passes
// through each node's precision on its way up, so each node's bottom half (and the leaf) is handed
// to the other thread as soon as the iteration gets there, and is converted while it goes on.
bool fastdigits(std::int64_t places, const digitsink& sink, const rootoptions& options) {
  bigmemory::install();
  // A count too small to share gets no second thread, which would cost more to start than it saves.
  const bool parallel = options.threads > 1 && places >= sharedigits;
  engine e{places, options.guardbits, std::max(1, options.guardbits - 16), sink, options.progress,
           forkjoin(parallel), {}, {}, {}};
  std::vector<std::int64_t> spine{places};
  while (spine.back() > leafdigits) spine.push_back(spine.back() / 2);
  std::vector<std::uint64_t> precision;  // of each spine node, in bits, with 4 to spare
  for (const std::int64_t digits : spine) precision.push_back(64 * limbsfor(e, digits) + 4);
  const std::vector<std::uint64_t> schedule = newtonschedule({precision.begin(), precision.end()});

  bool powersready = false;
  bool finished = false;
  std::thread helper;
  if (parallel) {
    try {
      helper = std::thread([&] {
        makepowers(e, places);
        e.pool.raise(powersready);
        e.pool.helpuntil(finished);
      });
    } catch (const std::system_error&) {
      e.pool.serial();
    }
  }
  if (!helper.joinable()) {
    makepowers(e, places);
    powersready = true;
  }

  // The bottom half of node j comes from frac(x_j * 10^top) with top = spine[j + 1]. x_j, the
  // root's fraction at precision q_j, is exactly A + V: A = z * 2^(q_j - q_{j+1} - 4) with z the
  // fraction at the precision q_{j+1} of node j + 1, and
  // V = floor(5 (Y_j - Y_{j+1} 2^(q_j - q_{j+1})) / 16) from the last steps. So A's product starts
  // as soon as node j + 1 is reached, and only V's, half the size, waits for node j; their sum
  // mod 2^(64 low) is the one product in one piece.
  struct spinenode {
    bigint ytop;      // Y at the precision of node j + 1
    bigint early;     // A 5^top 2^(top mod 64) mod 2^(64 low)
    forkjoin::task* earlytask = nullptr;
  };
  std::vector<std::unique_ptr<spinenode>> nodes;
  for (std::size_t j = 0; j + 1 < spine.size(); ++j) nodes.push_back(std::make_unique<spinenode>());
  // For node j: the limbs of frac(x_j * 10^top), before its truncation to the bottom half's.
  const auto lowlimbs = [&](std::size_t j) {
    return limbsfor(e, spine[j]) - static_cast<std::size_t>(spine[j + 1] / 64);
  };
  const auto powerof = [&e](std::int64_t k, mpz_t view) {
    const limbs& power = e.powers.at(k);
    return mpz_roinit_n(view, power.data(), static_cast<mp_size_t>(power.size()));
  };

  startphase(e.progress, rootprogress::root, schedule.back());
  std::size_t next = spine.size();  // the spine nodes not yet reached are 0 .. next - 1
  bigint y;
  inverseroot(y, schedule, [&](std::uint64_t q) {
    if (e.progress != nullptr) e.progress->done = q;
    for (; next > 0 && precision[next - 1] == q; --next) {
      const std::size_t j = next - 1;
      if (j > 0) {
        spinenode& parent = *nodes[j - 1];
        mpz_set(parent.ytop.value, y.value);
        parent.earlytask = e.pool.post([&, j] {
          spinenode& node = *nodes[j - 1];
          e.pool.waitfor(powersready);
          const std::uint64_t low = 64 * lowlimbs(j - 1);
          const std::uint64_t shift = precision[j - 1] - precision[j] - 4;
          bigint fraction;
          mpz_ptr z = fraction.value;
          mpz_mul_ui(z, node.ytop.value, 5);
          mpz_clrbit(z, precision[j] + 1);
          mpz_fdiv_r_2exp(z, z, low - shift);
          mpz_t view;
          mpz_mul(node.early.value, z, powerof(spine[j], view));
          mpz_realloc2(z, 0);
          mpz_mul_2exp(node.early.value, node.early.value, shift);
          mpz_fdiv_r_2exp(node.early.value, node.early.value, low);
        });
      }
      if (j + 1 == spine.size()) {
        const std::size_t n = limbsfor(e, spine[j]);
        auto x = std::make_shared<limbs>(rootfraction(y, q, n));
        e.pool.post([&e, x, n, digits = spine[j]] { peel(e, x->data(), n, digits, 1); });
        continue;
      }
      auto late = std::make_shared<bigint>();
      mpz_mul_2exp(late->value, nodes[j]->ytop.value, q - precision[j + 1]);
      mpz_sub(late->value, y.value, late->value);
      mpz_mul_ui(late->value, late->value, 5);
      mpz_fdiv_q_2exp(late->value, late->value, 4);
      e.pool.post([&, j, late] {
        spinenode& node = *nodes[j];
        e.pool.join(node.earlytask);
        mpz_realloc2(node.ytop.value, 0);
        const std::size_t low = lowlimbs(j);
        bigint product;
        mpz_ptr sum = product.value;
        mpz_t view;
        mpz_mul(sum, late->value, powerof(spine[j + 1], view));
        mpz_realloc2(late->value, 0);
        mpz_fdiv_r_2exp(sum, sum, 64 * low);
        mpz_add(sum, sum, node.early.value);
        mpz_fdiv_r_2exp(sum, sum, 64 * low);
        mpz_realloc2(node.early.value, 0);
        const std::int64_t bottom = spine[j] - spine[j + 1];
        limbs lower(limbsfor(e, bottom));
        for (std::size_t i = 0; i < lower.size(); ++i) {
          lower[i] = mpz_getlimbn(sum, static_cast<mp_size_t>(low - lower.size() + i));
        }
        mpz_realloc2(sum, 0);
        if (nearinteger(lower.data(), lower.size(), e.checkbits)) e.unsure = true;
        convert(e, lower.data(), lower.size(), bottom, 1 + spine[j + 1]);
      });
    }
  });
  assert(next == 0);
  startphase(e.progress, rootprogress::digits, static_cast<std::uint64_t>(places));
  if (e.progress != nullptr) e.progress->done = e.digitsdone.load();
  e.pool.helpuntilidle();
  if (helper.joinable()) {
    e.pool.raise(finished);
    helper.join();
  }
  return !e.unsure;
}

}  // namespace

void startphase(rootprogress* progress, rootprogress::phase_t p, std::uint64_t total) {
  if (progress == nullptr) return;
  progress->done = 0;
  progress->total = total;
  progress->phase = p;
}

void sqrt5digitsexact(std::int64_t places, const digitsink& sink) {
  assert(places >= 0);
  bigmemory::install();
  bigint root;
  mpz_ui_pow_ui(root.value, 10, 2 * static_cast<unsigned long>(places));
  mpz_mul_ui(root.value, root.value, 5);
  mpz_sqrt(root.value, root.value);
  std::vector<char> text(static_cast<std::size_t>(places) + 2);
  mpz_get_str(text.data(), 10, root.value);
  assert(std::strlen(text.data()) == static_cast<std::size_t>(places) + 1);
  if (sink.text != nullptr) {
    std::memcpy(sink.text, text.data(), static_cast<std::size_t>(places) + 1);
  } else {
    for (std::int64_t i = 0; i <= places; ++i) sink.cells[places - i] = text[static_cast<std::size_t>(i)] - '0';
  }
}

bool sqrt5digits(std::int64_t places, const digitsink& sink, const rootoptions& options) {
  assert(places >= 0);
  if (sink.text != nullptr) {
    sink.text[0] = '2';
  } else {
    sink.cells[places] = 2;
  }
  if (places == 0 || fastdigits(places, sink, options)) return true;
  sqrt5digitsexact(places, sink);
  return false;
}

void phifromroot(std::int64_t places, char* text) {
  // floor(phi * 10^n) = floor((10^n + r) / 2) for the root digits r: the leading 2 becomes 3, and
  // each later digit halves with the parity of the digit before it carried in as ten.
  for (std::int64_t i = places; i >= 2; --i) {
    const int carried = (text[i] - '0') % 2;
    text[i + 1] = static_cast<char>('0' + (10 * carried + text[i + 1] - '0') / 2);
  }
  if (places >= 1) {
    text[2] = static_cast<char>('0' + (10 + text[2] - '0') / 2);
    text[1] = '.';
  }
  text[0] = '1';
}
