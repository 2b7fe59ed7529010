#include "bigblocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Blocks from this size on are mapped whole; a smaller threshold maps blocks that malloc reuses
// well, a larger one leaves the big transform arrays to be faulted in 4 KiB at a time.
constexpr std::size_t mappedfrom = std::size_t{1} << 20;
constexpr std::size_t hugepage = std::size_t{1} << 21;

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

// size bytes (a multiple of hugepage) aligned to a huge page and marked for huge pages; null on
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

}  // namespace

void* bigallocate(std::size_t size) {
  for (;;) {
    void* block = size >= mappedfrom ? mapblock(mappedlength(size)) : std::aligned_alloc(64, (size + 63) / 64 * 64);
    if (block != nullptr) return block;
    outofmemoryonce();
  }
}

void bigrelease(void* block, std::size_t size) {
  if (size >= mappedfrom) {
    ::munmap(block, mappedlength(size));
  } else {
    std::free(block);
  }
}
