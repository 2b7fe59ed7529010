#include "system/scratch/checkpoints.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "system/scratch/scratchfiles.h"

namespace {

constexpr char checkpointname[] = "checkpoint";
constexpr char partialname[] = "checkpoint.partial";
constexpr char magic[] = "phi checkpoint\n";

// The header's bytes: the magic line and the fields, one a line, padded with line breaks.
constexpr std::size_t headerbytes = 4096;

// The partial checkpoint being written, by its full path, and the folder watched, its lock and
// whether it holds a checkpoint, for a signal handler.
volatile std::sig_atomic_t partiallive = 0;
char partialpath[PATH_MAX];
volatile std::sig_atomic_t watching = 0;
volatile std::sig_atomic_t holdsone = 0;
char watchedpath[PATH_MAX];
char watchedlock[PATH_MAX];

// The header of a checkpoint labelled label of n words with checksum sum.
std::string headerof(const checkpointlabel& label, std::size_t n, std::uint64_t sum) {
  std::ostringstream text;
  text << magic << "version " << label.version << "\nplaces " << label.places << "\nstage " << label.stage
       << "\nwords " << n << "\nchecksum " << sum << "\n";
  std::string header = text.str();
  header.resize(headerbytes, '\n');
  return header;
}

// Writes bytes (len n) to fd at offset, whole; errno's value, or 0.
int writeall(int fd, const void* bytes, std::size_t n, off_t offset) {
  const char* at = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t written = ::pwrite(fd, at, std::min<std::size_t>(n, std::size_t{16} << 20), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    at += written;
    n -= static_cast<std::size_t>(written);
    offset += written;
  }
  return 0;
}

// Writes parts' words one after another to fd from offset, a multiple of 4096, whole; where
// direct, through an aligned buffer in pieces, the last padded to 4096 bytes: the system's cache
// then takes no fresh page for them, which costs this machine's thread more than the disk's time
// (0.65 s against 0.24 for 850 MB). errno's value, or 0.
int writeparts(int fd, const std::vector<wordspan>& parts, off_t offset, bool direct) {
  if (!direct) {
    for (const wordspan& part : parts) {
      if (const int error = writeall(fd, part.words, part.n * 8, offset)) return error;
      offset += static_cast<off_t>(part.n * 8);
    }
    return 0;
  }
  constexpr std::size_t piece = std::size_t{16} << 20;
  void* buffer = nullptr;
  if (::posix_memalign(&buffer, 4096, piece) != 0) return ENOMEM;
  char* const into = static_cast<char*>(buffer);
  std::size_t filled = 0;
  int error = 0;
  for (const wordspan& part : parts) {
    const char* from = reinterpret_cast<const char*>(part.words);
    std::size_t left = part.n * 8;
    while (left > 0 && error == 0) {
      const std::size_t taken = std::min(piece - filled, left);
      std::memcpy(into + filled, from, taken);
      filled += taken;
      from += taken;
      left -= taken;
      if (filled == piece) {
        error = writeall(fd, into, piece, offset);
        offset += static_cast<off_t>(piece);
        filled = 0;
      }
    }
  }
  if (error == 0 && filled > 0) {
    const std::size_t padded = (filled + 4095) / 4096 * 4096;
    std::memset(into + filled, 0, padded - filled);
    error = writeall(fd, into, padded, offset);
  }
  std::free(buffer);
  return error;
}

// Reads n bytes of fd from offset into bytes, whole; whether they were all there.
bool readall(int fd, void* bytes, std::size_t n, off_t offset) {
  char* at = static_cast<char*>(bytes);
  while (n > 0) {
    const ssize_t got = ::pread(fd, at, std::min<std::size_t>(n, std::size_t{16} << 20), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

std::uint64_t checkpointbytes(std::size_t words) { return headerbytes + std::uint64_t{words} * 8; }

std::string writecheckpoint(const scratchfolder& folder, const checkpointlabel& label,
                            const std::vector<wordspan>& parts) {
  const std::string path = folder.path + "/" + partialname;
  if (path.size() >= PATH_MAX) return std::strerror(ENAMETOOLONG);
  ::unlinkat(folder.fd, partialname, 0);
  // Recorded before it exists, so that a signal from now on removes it.
  std::memcpy(partialpath, path.c_str(), path.size() + 1);
  partiallive = 1;
  const int fd = ::openat(folder.fd, partialname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  if (error == 0) {
    wordsum sum;
    std::size_t n = 0;
    for (const wordspan& part : parts) {
      sum.take(part.words, part.n);
      n += part.n;
    }
    const std::string header = headerof(label, n, sum.value());
    error = writeall(fd, header.data(), header.size(), 0);
    // Direct where the file system takes it (a tmpfs does not), and then cut to its length.
    const int flags = ::fcntl(fd, F_GETFL);
    const bool direct = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    if (error == 0) error = writeparts(fd, parts, headerbytes, direct);
    if (error == 0 && direct && ::ftruncate(fd, static_cast<off_t>(checkpointbytes(n))) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
  }
  if (error == 0 && ::renameat(folder.fd, partialname, folder.fd, checkpointname) != 0) error = errno;
  if (error == 0) {
    partiallive = 0;
    holdsone = 1;
    ::fsync(folder.fd);
    return "";
  }
  ::unlinkat(folder.fd, partialname, 0);
  partiallive = 0;
  return std::strerror(error);
}

checkpointread readcheckpoint(const scratchfolder& folder, const checkpointlabel& label,
                              const checkpointparts& partsof) {
  checkpointread read;
  ::unlinkat(folder.fd, partialname, 0);
  const int fd = ::openat(folder.fd, checkpointname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return read;
  read.present = true;
  struct stat status {};
  std::string header(headerbytes, '\0');
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !readall(fd, &header[0], headerbytes, 0) ||
      header.compare(0, sizeof magic - 1, magic) != 0) {
    ::close(fd);
    read.unusable = "it is no checkpoint of phi's";
    return read;
  }
  std::istringstream fields(header.substr(sizeof magic - 1));
  std::string key[5];
  std::string version;
  std::int64_t places = -1;
  std::uint64_t n = 0;
  std::uint64_t sum = 0;
  fields >> key[0] >> version >> key[1] >> places >> key[2] >> read.stage >> key[3] >> n >> key[4] >> sum;
  const bool wellformed = fields && key[0] == "version" && key[1] == "places" && key[2] == "stage" &&
                          key[3] == "words" && key[4] == "checksum" && read.stage != 0;
  if (!wellformed) {
    read.unusable = "its header is damaged";
  } else if (version != label.version) {
    read.unusable = "it was written by phi " + version + ", not " + label.version;
  } else if (places != label.places) {
    read.unusable = "it belongs to another count, " + std::to_string(places) + " places";
  } else if (static_cast<std::uint64_t>(status.st_size) != checkpointbytes(n)) {
    read.unusable = "it is cut short";
  } else {
    const std::vector<std::size_t> lengths = partsof(read.stage);
    std::uint64_t total = 0;
    for (const std::size_t length : lengths) total += length;
    if (lengths.empty() || total != n) {
      read.unusable = "it holds no stage of this run";
    } else {
      wordsum taken;
      off_t at = headerbytes;
      for (const std::size_t length : lengths) {
        read.parts.emplace_back(length);
        if (!readall(fd, read.parts.back().data(), length * 8, at)) {
          read.unusable = "it cannot be read";
          break;
        }
        taken.take(read.parts.back().data(), length);
        at += static_cast<off_t>(length * 8);
      }
      if (read.unusable.empty() && taken.value() != sum) read.unusable = "its checksum fails";
    }
  }
  ::close(fd);
  if (!read.unusable.empty()) read.parts.clear();
  return read;
}

void dropcheckpoint(const scratchfolder& folder) {
  ::unlinkat(folder.fd, checkpointname, 0);
  ::unlinkat(folder.fd, partialname, 0);
}

void watchscratch(const scratchfolder& folder, bool holding) {
  const std::string lock = folder.path + "/lock";
  if (lock.size() >= PATH_MAX) return;
  watching = 0;
  std::memcpy(watchedpath, folder.path.c_str(), folder.path.size() + 1);
  std::memcpy(watchedlock, lock.c_str(), lock.size() + 1);
  holdsone = holding ? 1 : 0;
  watching = 1;
}

void unwatchscratch() { watching = 0; }

void dropscratchonending() {
  if (partiallive) ::unlink(partialpath);
  partiallive = 0;
  if (watching && !holdsone) {
    ::unlink(watchedlock);
    ::rmdir(watchedpath);
  }
  watching = 0;
}
