#include "system/scratch/scratchfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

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

// The fault that reason is, for a file in the folder at path.
scratchfault faultof(const char* doing, const std::string& path, int error) {
  return scratchfault(std::string("cannot ") + doing + " a scratch file in " + quoted(path) + ": " +
                      std::strerror(error));
}

}  // namespace

scratchtraffic scratchmoved() { return {bytesread.load(), byteswritten.load()}; }

void failscratchafter(std::uint64_t bytes) { failafter = bytes; }

scratchfile::scratchfile(int folder, const std::string& path) : path_(path) {
  fd_ = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // Where the file system makes no unnamed files: a named one, unlinked at once. The folder is
    // this run's alone and locked, so that the name is no other's.
    static std::atomic<unsigned> made{0};
    const std::string name = "numbers." + std::to_string(::getpid()) + "." + std::to_string(made++);
    fd_ = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::unlinkat(folder, name.c_str(), 0);
  }
  if (fd_ < 0) throw faultof("make", path_, errno);
}

scratchfile::~scratchfile() {
  if (fd_ >= 0) ::close(fd_);
}

void scratchfile::read(std::uint64_t offset, void* to, std::size_t count) {
  if (failing(count)) throw faultof("read", path_, EIO);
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
  if (failing(count)) throw faultof("write", path_, ENOSPC);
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
}
