#include "bigblocks.h"

#include <gmp.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Blocks from this size on are mapped whole; a smaller threshold maps blocks that malloc reuses
// well, a larger one leaves the big transform arrays to be faulted in 4 KiB at a time.
constexpr std::size_t mappedfrom = std::size_t{1} << 20;
constexpr std::size_t hugepage = std::size_t{1} << 21;

// Heap blocks from this size on are faulted in at once (prefault).
constexpr std::size_t prefaultfrom = std::size_t{1} << 16;

// The length a block of size bytes is mapped with.
std::size_t mappedlength(std::size_t size) { return (size + hugepage - 1) / hugepage * hugepage; }

// Ends the process for memory that ran out, through the new-handler when there is one.
void outofmemoryonce() {
  const std::new_handler handler = std::get_new_handler();
  if (handler != nullptr) {
    handler();
    return;
  }
  static const char message[] = "phi: out of memory\n";
  static_cast<void>(::write(STDERR_FILENO, message, sizeof message - 1));
  ::_exit(1);
}

// length bytes (a multiple of hugepage) aligned to a huge page and marked for huge pages; null on
// failure.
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

// The most blocks reuse keeps at a time.
constexpr std::size_t keptblocks = 2;

// A mapped block and the length it is mapped with.
struct mappedblock {
  void* block;
  std::size_t length;
};

// The blocks reuse keeps, and those it has handed out to smaller requests than their length (whose
// length the size given back does not tell), under one lock.
struct reusestate {
  std::mutex lock;
  int depth = 0;
  std::vector<mappedblock> kept;
  std::vector<mappedblock> lent;
};
reusestate& reuse() {
  static reusestate* state = new reusestate;  // outlives every static that may give a block back
  return *state;
}

// Returns the kept blocks to the system; the lock is held.
void releasekept(reusestate& state) {
  for (const mappedblock& held : state.kept) ::munmap(held.block, held.length);
  state.kept.clear();
}

// A kept block that holds length bytes, the shortest, or null; the lock is held.
void* takekept(reusestate& state, std::size_t length) {
  auto best = state.kept.end();
  for (auto it = state.kept.begin(); it != state.kept.end(); ++it) {
    if (it->length >= length && (best == state.kept.end() || it->length < best->length)) best = it;
  }
  if (best == state.kept.end()) {
    releasekept(state);
    return nullptr;
  }
  const mappedblock found = *best;
  state.kept.erase(best);
  if (found.length > length) {
    ::madvise(static_cast<char*>(found.block) + length, found.length - length, MADV_DONTNEED);
    state.lent.push_back(found);
  }
  return found.block;
}

// A mapped block of length bytes, kept or new; null when memory ran out.
void* mapped(std::size_t length) {
  reusestate& state = reuse();
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    if (state.depth > 0) {
      if (void* block = takekept(state, length)) return block;
    }
  }
  return mapblock(length);
}

// Gives back a mapped block asked for with length bytes: kept while reuse is on, otherwise to the
// system.
void unmapped(void* block, std::size_t length) {
  reusestate& state = reuse();
  const std::lock_guard<std::mutex> guard(state.lock);
  const auto lent = std::find_if(state.lent.begin(), state.lent.end(),
                                 [block](const mappedblock& held) { return held.block == block; });
  if (lent != state.lent.end()) {
    length = lent->length;
    state.lent.erase(lent);
  }
  if (state.depth > 0) {
    // The two longest, enough for a product's residues and its second operand's: more would stay
    // in memory unused while others are taken.
    state.kept.push_back({block, length});
    if (state.kept.size() > keptblocks) {
      const auto shortest =
          std::min_element(state.kept.begin(), state.kept.end(),
                           [](const mappedblock& a, const mappedblock& b) { return a.length < b.length; });
      ::munmap(shortest->block, shortest->length);
      state.kept.erase(shortest);
    }
  } else {
    ::munmap(block, length);
  }
}

// GMP's memory functions, on bigallocate.
void* gmpallocate(std::size_t size) { return bigallocate(size); }
void* gmpreallocate(void* block, std::size_t oldsize, std::size_t newsize) {
  void* grown = bigallocate(newsize);
  std::memcpy(grown, block, std::min(oldsize, newsize));
  bigrelease(block, oldsize);
  return grown;
}
void gmprelease(void* block, std::size_t size) { bigrelease(block, size); }

// Blocks below mappedfrom come from malloc's heap, not mapped one by one and faulted in 4 KiB at a
// time at each allocation; and up to this much of the heap's free top stays for the next ones. With
// perf stat -e page-faults build/phi 1000000, the defaults took about 1,360 faults and these 1,020,
// 3 ms less of a 26 ms run.
constexpr int heapkept = 16 << 20;

// Routes GMP's memory here before main, so that running out of it ends the process as any other
// allocation does rather than in GMP's abort; and sets malloc's thresholds for the blocks it gives.
const bool routed = [] {
  mp_set_memory_functions(gmpallocate, gmpreallocate, gmprelease);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(mappedfrom));
  mallopt(M_TRIM_THRESHOLD, heapkept);
  return true;
}();

}  // namespace

void* bigallocate(std::size_t size) {
  for (;;) {
    if (size >= mappedfrom) {
      if (void* block = mapped(mappedlength(size))) return block;
    } else if (void* block = std::aligned_alloc(64, (size + 63) / 64 * 64)) {
      // Fresh heap pages at once, not a fault per page, for the blocks that span many.
      if (size >= prefaultfrom) prefault(block, size);
      return block;
    }
    outofmemoryonce();
  }
}

void bigrelease(void* block, std::size_t size) {
  if (size >= mappedfrom) {
    unmapped(block, mappedlength(size));
  } else {
    std::free(block);
  }
}

void prefault(void* start, std::size_t size) {
  constexpr std::uintptr_t page = 4096;
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t hugefrom = (at + hugepage - 1) / hugepage * hugepage;
  const std::uintptr_t hugeto = (at + size) / hugepage * hugepage;
  if (hugeto > hugefrom) ::madvise(reinterpret_cast<void*>(hugefrom), hugeto - hugefrom, MADV_HUGEPAGE);
  const std::uintptr_t from = at / page * page;
  const std::uintptr_t to = (at + size + page - 1) / page * page;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

blockreuse::blockreuse() {
  reusestate& state = reuse();
  const std::lock_guard<std::mutex> guard(state.lock);
  ++state.depth;
}

blockreuse::~blockreuse() {
  reusestate& state = reuse();
  const std::lock_guard<std::mutex> guard(state.lock);
  if (--state.depth == 0) releasekept(state);
}
