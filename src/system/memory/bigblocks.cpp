#include "system/memory/bigblocks.h"

#include <gmp.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "system/running/fatal.h"
#include "tuning.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Marks [start, start + size) as not to be touched (poisoned) or as usable again, for the address
// sanitizer; nothing in other builds.
void poison(const void* start, std::size_t size, bool poisoned) {
#if defined(__SANITIZE_ADDRESS__)
  if (poisoned) {
    ASAN_POISON_MEMORY_REGION(start, size);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(start, size);
  }
#else
  static_cast<void>(start);
  static_cast<void>(size);
  static_cast<void>(poisoned);
#endif
}

// Blocks from this size on that the region cannot take are mapped whole; smaller ones come from
// malloc.
constexpr std::size_t mappedfrom = std::size_t{1} << 20;
constexpr std::size_t hugepage = std::size_t{1} << 21;

// size rounded up to whole huge pages: the length a block is mapped with, and the region's reach.
std::size_t hugeceil(std::size_t size) { return (size + hugepage - 1) / hugepage * hugepage; }

// length bytes (a multiple of hugepage) of address space aligned to a huge page and marked for huge
// pages, readable and writable when writable (otherwise only reserved); null on failure.
void* mapblock(std::size_t length, bool writable = true) {
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_NONE;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (writable ? 0 : MAP_NORESERVE);
  void* area = ::mmap(nullptr, length + hugepage, protection, flags, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t aligned = (start + hugepage - 1) / hugepage * hugepage;
  if (aligned > start) ::munmap(area, aligned - start);
  ::munmap(reinterpret_cast<void*>(aligned + length), start + hugepage - aligned);
  void* block = reinterpret_cast<void*>(aligned);
  ::madvise(block, length, MADV_HUGEPAGE);
  return block;
}

// The region's length to reserve first: twice the physical memory in whole huge pages, leastregion
// at the least, so that the holes between blocks, whose pages go back to the system where they
// would take too much memory (see blockreuse), leave room for the blocks of any run that fits.
std::size_t regionlength() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pagesize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pagesize <= 0) return leastregion;
  const auto physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pagesize);
  return std::max(leastregion, hugeceil(2 * static_cast<std::size_t>(physical)));
}

// Bytes (64 MiB): the region's length under an address-space limit too small for leastregion's;
// it then takes only the blocks below mappedfrom, the larger ones being mapped whole, so that the
// small blocks taken and given back on every thread (the column groups') do not leave malloc's heap
// in pieces none of them fits (it had grown to 111 MB for 0.5 MB in use at 10^8 places on 15
// threads).
constexpr std::size_t limitedregion = std::size_t{64} << 20;

// Whether the process has an address-space limit.
bool addresslimited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// Pages of the region above its top beyond this much are given back to the system, outside a
// blockreuse.
constexpr std::size_t regionkept = std::size_t{16} << 20;

// A free span of the region: offset and length in bytes, and how many of them may be in pages the
// system holds for it (at most length: those of blocks given back there, until given back in turn).
struct span {
  std::size_t offset;
  std::size_t length;
  std::size_t resident;
};

// The region, under one lock: blocks are carved first-fit from the free spans below top, or at top.
struct regionstate {
  std::mutex lock;
  char* base = nullptr;
  std::size_t length = 0;    // the address space reserved, from base
  bool refused = false;      // the system would not reserve it
  bool limited = false;      // reserved at limitedregion: takes blocks below mappedfrom only
  bool full = false;         // takes no new blocks (set by tests)
  int reusing = 0;           // the blockreuse scopes alive
  std::size_t most = SIZE_MAX;  // the bytes of pages to keep while reusing, at the most
  std::size_t top = 0;       // every byte above is free
  std::size_t writable = 0;  // the bytes below this are readable and writable
  std::size_t touched = 0;   // whole huge pages below this may hold memory
  std::vector<span> free;    // in address order, none adjacent, all below top
};
regionstate& region() {
  static regionstate* state = new regionstate;  // outlives every static that may give a block back
  return *state;
}

// Whether block lies in the region.
bool carved(const regionstate& state, const void* block) {
  const char* at = static_cast<const char*>(block);
  return state.base != nullptr && at >= state.base && at < state.base + state.length;
}

// Makes the region writable up to the huge page that holds top + length; false when the system will
// not. Its pages fault in as they are first written, on whichever thread writes them, not made
// present at once here, which left the other threads idle meanwhile (doc/tuning.md).
bool reach(regionstate& state, std::size_t length) {
  const std::size_t end = hugeceil(state.top + length);
  if (end > state.writable) {
    if (::mprotect(state.base + state.writable, end - state.writable, PROT_READ | PROT_WRITE) != 0) return false;
    state.writable = end;
  }
  state.touched = std::max(state.touched, end);
  return true;
}

// Gives the region's pages above its top beyond regionkept back to the system; the lock is held.
void trim(regionstate& state) {
  const std::size_t end = hugeceil(state.top);
  if (state.touched - end > regionkept) {
    ::madvise(state.base + end, state.touched - end, MADV_DONTNEED);
    state.touched = end;
  }
}

// Gives the whole huge pages of the region's free spans back to the system; the lock is held.
void givebackfree(regionstate& state) {
  for (span& s : state.free) {
    const std::size_t from = hugeceil(s.offset);
    const std::size_t to = (s.offset + s.length) / hugepage * hugepage;
    if (to <= from) continue;
    ::madvise(state.base + from, to - from, MADV_DONTNEED);
    s.resident = std::min(s.resident, s.length - (to - from));
  }
}

// The bytes of the region's free spans that may be in pages the system holds; the lock is held.
std::size_t residentfree(const regionstate& state) {
  std::size_t resident = 0;
  for (const span& s : state.free) {
    assert(s.resident <= s.length);
    resident += s.resident;
  }
  return resident;
}

// The bytes asked for in blocks given and not yet given back.
std::atomic<std::size_t> bytesinuse{0};

// Reserves the region's address space unless it is reserved or was refused; whether it is. The
// lock is held.
bool reserve(regionstate& state) {
  if (state.base != nullptr || state.refused) return !state.refused;
  for (const std::size_t reserved : {regionlength(), leastregion, addresslimited() ? limitedregion : 0}) {
    if (reserved == 0) continue;
    state.base = static_cast<char*>(mapblock(reserved, false));
    state.length = reserved;
    state.limited = reserved == limitedregion;
    if (state.base != nullptr) break;
  }
  state.refused = state.base == nullptr;
  if (!state.refused) state.free.reserve(64);
  return !state.refused;
}

// length bytes (a multiple of 64) from the region, or null when it is full or cannot be reserved;
// the lock is held.
char* carvefrom(regionstate& state, std::size_t length) {
  if (state.full || !reserve(state) || (state.limited && length >= mappedfrom)) return nullptr;
  char* block = nullptr;
  for (auto it = state.free.begin(); it != state.free.end(); ++it) {
    if (it->length < length) continue;
    block = state.base + it->offset;
    it->offset += length;
    it->length -= length;
    it->resident = std::min(it->resident, it->length);
    if (it->length == 0) state.free.erase(it);
    break;
  }
  // A block carved in a hole, where the blocks in use and the pages the holes may hold would come
  // to more than the most, first gives the pages of the holes back: blocks carved in holes would
  // otherwise leave theirs behind them when the blocks reach further than the pages may (at 5 10^9
  // places, the check's square beside 0.86 GB of pages that the last product had left).
  if (block != nullptr && bytesinuse.load() + length + residentfree(state) > state.most) givebackfree(state);
  // A block at the top, or mapped beside the region, that takes its pages further than they may
  // reach first gives back the pages of the holes below; and where they reach further already,
  // those above the top go back too (a block in a hole may lie in pages given back).
  if (block == nullptr && hugeceil(state.top + length) > state.most) givebackfree(state);
  if (block == nullptr && length <= state.length - state.top && reach(state, length)) {
    block = state.base + state.top;
    state.top += length;
  }
  if (state.touched > state.most) trim(state);
  return block;
}

// A block of size bytes from the region, length (size rounded up to 64) taken, or null; the lock is
// held. Under the address sanitizer, the rest of length and the free spans are poisoned.
void* carve(regionstate& state, std::size_t size, std::size_t length) {
  char* const block = carvefrom(state, length);
  if (block != nullptr) {
    poison(block, size, false);
    poison(block + size, length - size, true);
  }
  return block;
}

// Gives back a block of the region, of length bytes; the lock is held.
void uncarve(regionstate& state, void* block, std::size_t length) {
  poison(block, length, true);
  const std::size_t offset = static_cast<std::size_t>(static_cast<char*>(block) - state.base);
  assert(offset + length <= state.top);
  auto next = std::lower_bound(state.free.begin(), state.free.end(), offset,
                               [](const span& s, std::size_t at) { return s.offset < at; });
  if (next != state.free.end() && next->offset == offset + length) {
    next->offset = offset;
    next->length += length;
    next->resident += length;
  } else {
    next = state.free.insert(next, span{offset, length, length});
  }
  if (next != state.free.begin()) {
    const auto previous = next - 1;
    if (previous->offset + previous->length == next->offset) {
      previous->length += next->length;
      previous->resident += next->resident;
      next = state.free.erase(next) - 1;
    }
  }
  if (next->offset + next->length == state.top) {
    state.top = next->offset;
    state.free.erase(next);
  }
  if (state.reusing == 0) trim(state);
}

std::atomic<std::size_t> mostinuse{0};

// The bytes in use are size more.
void count(std::size_t size) {
  const std::size_t now = bytesinuse.fetch_add(size) + size;
  std::size_t most = mostinuse.load();
  while (now > most && !mostinuse.compare_exchange_weak(most, now)) {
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

// Routes GMP's memory here before main, so that running out of it ends the process as any other
// allocation does rather than in GMP's abort; and sets malloc's thresholds for the blocks it gives.
const bool routed = [] {
  mp_set_memory_functions(gmpallocate, gmpreallocate, gmprelease);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(mappedfrom));
  mallopt(M_TRIM_THRESHOLD, heapkept);
  // Under an address-space limit every thread allocates from the one heap: malloc would otherwise
  // reserve 64 MiB of address space for each thread's arena of its own, which the limit counts
  // and the estimate of memoryfor does not.
  if (addresslimited()) mallopt(M_ARENA_MAX, 1);
  return true;
}();

}  // namespace

void* bigallocate(std::size_t size) {
  const std::size_t length = (size + 63) / 64 * 64;
  void* block = nullptr;
  if (size >= carvedfrom) {
    regionstate& state = region();
    const std::lock_guard<std::mutex> guard(state.lock);
    block = carve(state, size, length);
  }
  if (block == nullptr) {
    if (size >= mappedfrom) {
      block = mapblock(hugeceil(size));
    } else if ((block = std::aligned_alloc(64, length)) != nullptr && size >= carvedfrom) {
      // Fresh heap pages at once, not a fault per page, for the blocks that span many.
      prefault(block, size);
    }
  }
  if (block == nullptr) outofmemory();
  count(size);
  return block;
}

void bigrelease(void* block, std::size_t size) {
  bytesinuse -= size;
  if (size >= carvedfrom) {
    regionstate& state = region();
    const std::lock_guard<std::mutex> guard(state.lock);
    if (carved(state, block)) {
      uncarve(state, block, (size + 63) / 64 * 64);
      return;
    }
  }
  if (size >= mappedfrom) {
    ::munmap(block, hugeceil(size));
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

blockreuse::blockreuse(std::size_t most) {
  regionstate& state = region();
  const std::lock_guard<std::mutex> guard(state.lock);
  ++state.reusing;
  outer_ = state.most;
  state.most = std::min(state.most, most);
}

blockreuse::~blockreuse() {
  regionstate& state = region();
  const std::lock_guard<std::mutex> guard(state.lock);
  state.most = outer_;
  if (--state.reusing == 0 && state.base != nullptr) trim(state);
}

void reserveregion() {
  regionstate& state = region();
  const std::lock_guard<std::mutex> guard(state.lock);
  reserve(state);
}

blockusage blocksinuse() { return {bytesinuse.load(), mostinuse.load()}; }

void resetblockpeak() { mostinuse = bytesinuse.load(); }

void fillregion(bool full) {
  regionstate& state = region();
  const std::lock_guard<std::mutex> guard(state.lock);
  state.full = full;
}
