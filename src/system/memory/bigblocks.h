// Large blocks of memory: arrays from 4 KiB up are carved first fit from one region of address
// space in transparent huge pages (first-touch faults of 4 KiB pages cost about 4 ms per MB on the
// virtual machines measured, a tenth of that or less with huge pages), so that memory given back
// is reused rather than faulted in afresh; smaller ones come from malloc, and those the region
// cannot take are mapped whole or taken from malloc. GMP's memory comes from here too, from before
// main on.
#pragma once

#include <cstddef>
#include <cstdint>

// size bytes, aligned to 64, from the system in huge pages when large; never null: when memory runs
// out the process ends by outofmemory.
void* bigallocate(std::size_t size);

// Gives back a block of bigallocate, of the size it was asked for with.
void bigrelease(void* block, std::size_t size);

// The bytes asked for in blocks of bigallocate given and not yet given back: now, and the most at
// once since the start or the last resetblockpeak.
struct blockusage {
  std::size_t now = 0;
  std::size_t peak = 0;
};
blockusage blocksinuse();

// Starts the most at once afresh from the bytes in use now.
void resetblockpeak();

// Faults in [start, start + size), memory that is to be written, such as a static array, in one
// call rather than a trap per 4 KiB page (which costs several microseconds on the virtual machines
// measured), its whole 2 MiB pages as huge pages where it is not yet touched; where the system
// cannot, the pages fault in as they are touched.
void prefault(void* start, std::size_t size);

// While one lives (they nest), the region keeps all its pages, so that the blocks of a long
// computation reuse the memory of earlier ones rather than faulting in fresh pages; at the end of
// the outermost one, and at any time outside one, its pages more than 16 MiB above its highest
// block in use go back to the system. Given most, it keeps them while they reach no further than
// most bytes from the region's start: a block at the top that would take them further first gives
// the pages of the blocks given back below it (the holes between those still held) to the system,
// and while they reach further, each block carved gives back those above the top; a block carved
// in a hole gives back the pages of the holes first where the blocks in use and the pages the holes
// may hold would come to more than most bytes.
class blockreuse {
 public:
  explicit blockreuse(std::size_t most = SIZE_MAX);
  ~blockreuse();
  blockreuse(const blockreuse&) = delete;
  blockreuse& operator=(const blockreuse&) = delete;

 private:
  std::size_t outer_;  // the most of the scope around it
};

// Reserves the region's address space now where it is not yet, so that the address space mapped,
// read after, counts it.
void reserveregion();

// Makes the region take no new blocks, or take them again, so that tests see blocks come from
// elsewhere.
void fillregion(bool full);

// An uninitialised array of count elements of a trivial type, in a block of bigallocate.
template <typename T>
class bigblock {
 public:
  explicit bigblock(std::size_t count = 0)
      : data_(count == 0 ? nullptr : static_cast<T*>(bigallocate(count * sizeof(T)))), count_(count) {}
  ~bigblock() {
    if (data_ != nullptr) bigrelease(data_, count_ * sizeof(T));
  }
  bigblock(const bigblock&) = delete;
  bigblock& operator=(const bigblock&) = delete;
  bigblock(bigblock&& other) noexcept : data_(other.data_), count_(other.count_) {
    other.data_ = nullptr;
    other.count_ = 0;
  }
  bigblock& operator=(bigblock&& other) noexcept {
    if (this != &other) {
      this->~bigblock();
      data_ = other.data_;
      count_ = other.count_;
      other.data_ = nullptr;
      other.count_ = 0;
    }
    return *this;
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_;
  std::size_t count_;
};

// The allocator of standard containers whose arrays may be large, on bigallocate.
template <typename T>
struct bigallocator {
  using value_type = T;
  bigallocator() = default;
  template <typename U>
  bigallocator(const bigallocator<U>&) {}
  T* allocate(std::size_t count) { return static_cast<T*>(bigallocate(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) { bigrelease(block, count * sizeof(T)); }
  friend bool operator==(const bigallocator&, const bigallocator&) { return true; }
  friend bool operator!=(const bigallocator&, const bigallocator&) { return false; }
};
