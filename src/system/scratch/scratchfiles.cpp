#include "system/scratch/scratchfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "system/output/quoting.h"

namespace {

std::atomic<std::uint64_t> bytesread{0};
std::atomic<std::uint64_t> byteswritten{0};

// The bytes that may still be moved before every transfer fails (failscratchafter).
std::atomic<std::uint64_t> failafter{UINT64_MAX};

// Whether a transfer of count bytes is to fail, as failscratchafter asked.
bool failing(std::size_t count) {
  std::uint64_t left = failafter.load();
  while (left != UINT64_MAX) {
    const std::uint64_t after = left > count ? left - count : 0;
    if (failafter.compare_exchange_weak(left, after)) return left < count;
  }
  return false;
}

// The largest transfer of one call: long enough that the calls cost nothing beside the disk.
constexpr std::size_t transfer = std::size_t{16} << 20;

// Direct transfers take whole blocks of this many bytes, at offsets and addresses that are
// multiples of it, through a buffer of bouncebytes a thread (see bouncebytes in the header).
constexpr std::size_t directblock = 4096;

// The thread's buffer of direct transfers, aligned to directblock.
char* bouncebuffer() {
  struct buffer {
    char* bytes = static_cast<char*>(std::aligned_alloc(directblock, bouncebytes));
    ~buffer() { std::free(bytes); }
  };
  thread_local buffer own;
  if (own.bytes == nullptr) throw std::bad_alloc();
  return own.bytes;
}

// The whole blocks [first, end) around the next bytes at of a direct transfer of count bytes from
// offset, done of them moved: at most a buffer of them, taken of the bytes within them.
struct directspan {
  std::uint64_t at, first, end;
  std::size_t taken;
};
directspan directspanof(std::uint64_t offset, std::size_t count, std::size_t done) {
  const std::uint64_t at = offset + done;
  const std::uint64_t first = at / directblock * directblock;
  const std::uint64_t last = (offset + count + directblock - 1) / directblock * directblock;
  const std::uint64_t end = std::min(last, first + bouncebytes);
  return {at, first, end, static_cast<std::size_t>(std::min<std::uint64_t>(end - at, count - done))};
}

// count bytes of fd at offset into or out of buffer, whole; errno's value, or 0. A read past the
// file's end gives zeros where pastend (the blocks a write fills in part), EIO otherwise.
int transferall(int fd, char* buffer, std::size_t count, std::uint64_t offset, bool writing, bool pastend = false) {
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, transfer);
    const auto at = static_cast<off_t>(offset + done);
    const ssize_t moved = writing ? ::pwrite(fd, buffer + done, n, at) : ::pread(fd, buffer + done, n, at);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) return errno;
    if (moved == 0 && writing) return ENOSPC;
    if (moved == 0 && !pastend) return EIO;
    if (moved == 0) {
      std::memset(buffer + done, 0, count - done);
      return 0;
    }
    done += static_cast<std::size_t>(moved);
  }
  return 0;
}

// The fault that reason is, for a file in the folder at path.
scratchfault faultof(const char* doing, const std::string& path, int error) {
  return scratchfault(std::string("cannot ") + doing + " a scratch file in " + quoted(path) + ": " +
                      std::strerror(error));
}

}  // namespace

scratchtraffic scratchmoved() { return {bytesread.load(), byteswritten.load()}; }

namespace {

std::atomic<std::uint64_t> heldbytes{0};
std::atomic<std::uint64_t> heldpeak{0};

}  // namespace

scratchextent scratchheld() { return {heldbytes.load(), heldpeak.load()}; }

void resetscratchpeak() { heldpeak = heldbytes.load(); }

void scratchfile::reach(std::uint64_t end) {
  if (end <= extent_) return;
  const std::uint64_t now = (heldbytes += end - extent_);
  extent_ = end;
  std::uint64_t peak = heldpeak.load();
  while (now > peak && !heldpeak.compare_exchange_weak(peak, now)) {
  }
}

void failscratchafter(std::uint64_t bytes) { failafter = bytes; }

scratchfile::scratchfile(int folder, const std::string& path) : path_(path) {
  fd_ = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Direct where the file system takes it (a tmpfs does not).
  const int flags = fd_ >= 0 ? ::fcntl(fd_, F_GETFL) : -1;
  direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // Where the file system makes no unnamed files: a named one, unlinked at once. The folder is
    // this run's alone and locked, so that the name is no other's.
    static std::atomic<unsigned> made{0};
    const std::string name = "numbers." + std::to_string(::getpid()) + "." + std::to_string(made++);
    fd_ = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::unlinkat(folder, name.c_str(), 0);
    const int named = fd_ >= 0 ? ::fcntl(fd_, F_GETFL) : -1;
    direct_ = named >= 0 && ::fcntl(fd_, F_SETFL, named | O_DIRECT) == 0;
  }
  if (fd_ < 0) throw faultof("make", path_, errno);
}

scratchfile::scratchfile(int folder, const std::string& path, const std::string& name) : path_(path) {
  fd_ = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) throw faultof("open", path_, errno);
  const int flags = ::fcntl(fd_, F_GETFL);
  direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
  reach(size());
}

void scratchfile::keepas(int folder, const std::string& name) {
  if (::fsync(fd_) != 0) throw faultof("keep", path_, errno);
  struct stat own {};
  struct stat named {};
  if (::fstat(fd_, &own) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      own.st_ino == named.st_ino && own.st_dev == named.st_dev) {
    return;
  }
  ::unlinkat(folder, name.c_str(), 0);
  // A file without a name takes one through its descriptor's link in /proc.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    throw faultof("keep", path_, errno);
  }
  if (::fsync(folder) != 0) throw faultof("keep", path_, errno);
}

void scratchfile::cut(std::uint64_t bytes) {
  ++changes_;
  // To a whole block, as direct transfers read and write whole blocks.
  const std::uint64_t blocks = (bytes + directblock - 1) / directblock * directblock;
  if (::ftruncate(fd_, static_cast<off_t>(blocks)) != 0) throw faultof("write", path_, errno);
  if (bytes < extent_) {
    heldbytes -= extent_ - bytes;
    extent_ = bytes;
  }
}

std::uint64_t scratchfile::size() {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) throw faultof("read", path_, errno);
  return static_cast<std::uint64_t>(status.st_size);
}

void wordsum::take(const std::uint64_t* words, std::size_t n) {
  constexpr std::uint64_t m = 0x9e3779b97f4a7c15ULL;
  std::size_t i = 0;
  for (; i < n && (count_ + i) % 4 != 0; ++i) lanes_[(count_ + i) % 4] = lanes_[(count_ + i) % 4] * m + words[i];
  // The lanes four words at a time: three times as fast as a lane chosen for each word.
  for (; i + 4 <= n; i += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) lanes_[lane] = lanes_[lane] * m + words[i + lane];
  }
  for (; i < n; ++i) lanes_[(count_ + i) % 4] = lanes_[(count_ + i) % 4] * m + words[i];
  count_ += n;
}

std::uint64_t wordsum::value() const {
  constexpr std::uint64_t m = 0x9e3779b97f4a7c15ULL;
  std::uint64_t sum = count_;
  for (const std::uint64_t lane : lanes_) sum = sum * m + lane;
  return sum;
}

std::uint64_t scratchfile::checksum(std::uint64_t words) {
  const std::uint64_t changes = changes_.load();
  if (checked_.held && checked_.words == words && checked_.changes == changes) return checked_.sum;
  wordsum sum;
  std::vector<std::uint64_t> piece(bouncebytes / sizeof(std::uint64_t));
  for (std::uint64_t at = 0; at < words; at += piece.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), words - at));
    read(at * sizeof(std::uint64_t), piece.data(), n * sizeof(std::uint64_t));
    sum.take(piece.data(), n);
  }
  checked_ = {words, changes, sum.value(), true};
  return checked_.sum;
}

void scratchfile::summed(const wordsum& sum) { checked_ = {sum.words(), changes_.load(), sum.value(), true}; }

scratchfile::~scratchfile() {
  if (fd_ >= 0) ::close(fd_);
  heldbytes -= extent_;
}

void scratchfile::read(std::uint64_t offset, void* to, std::size_t count) {
  if (failing(count)) throw faultof("read", path_, EIO);
  if (direct_) {
    readdirect(offset, static_cast<char*>(to), count);
    bytesread += count;
    return;
  }
  char* at = static_cast<char*>(to);
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::pread(fd_, at + done, std::min(count - done, transfer), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw faultof("read", path_, got < 0 ? errno : EIO);
    done += static_cast<std::size_t>(got);
  }
  ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(count), POSIX_FADV_DONTNEED);
  bytesread += count;
}

void scratchfile::write(std::uint64_t offset, const void* from, std::size_t count) {
  ++changes_;
  if (failing(count)) throw faultof("write", path_, ENOSPC);
  if (direct_) {
    writedirect(offset, static_cast<const char*>(from), count);
    byteswritten += count;
    reach(offset + count);
    return;
  }
  const char* at = static_cast<const char*>(from);
  for (std::size_t done = 0; done < count;) {
    const ssize_t put = ::pwrite(fd_, at + done, std::min(count - done, transfer), static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw faultof("write", path_, put < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(put);
  }
  // Written out before the call returns, so that the pages can go (dirty ones are not dropped) and
  // a failing disk is told here.
  constexpr unsigned whole = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(count), whole) != 0) {
    throw faultof("write", path_, errno);
  }
  ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(count), POSIX_FADV_DONTNEED);
  byteswritten += count;
  reach(offset + count);
}

void scratchfile::readdirect(std::uint64_t offset, char* to, std::size_t count) {
  char* const bounce = bouncebuffer();
  for (std::size_t done = 0; done < count;) {
    const directspan span = directspanof(offset, count, done);
    if (const int error = transferall(fd_, bounce, span.end - span.first, span.first, false)) {
      throw faultof("read", path_, error);
    }
    std::memcpy(to + done, bounce + (span.at - span.first), span.taken);
    done += span.taken;
  }
}

void scratchfile::writedirect(std::uint64_t offset, const char* from, std::size_t count) {
  char* const bounce = bouncebuffer();
  for (std::size_t done = 0; done < count;) {
    const directspan span = directspanof(offset, count, done);
    const std::uint64_t at = span.at;
    const std::uint64_t first = span.first;
    const std::uint64_t end = span.end;
    const std::size_t taken = span.taken;
    // The blocks the bytes fill in part keep the rest of what they hold.
    if (at != first) {
      if (const int error = transferall(fd_, bounce, directblock, first, false, true)) {
        throw faultof("write", path_, error);
      }
    }
    if (at + taken != end && (at == first || end - first > directblock)) {
      const int error =
          transferall(fd_, bounce + (end - first - directblock), directblock, end - directblock, false, true);
      if (error != 0) throw faultof("write", path_, error);
    }
    std::memcpy(bounce + (at - first), from + done, taken);
    if (const int error = transferall(fd_, bounce, end - first, first, true)) throw faultof("write", path_, error);
    done += taken;
  }
}
