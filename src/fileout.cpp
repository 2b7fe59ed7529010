#include "fileout.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>

#include "bigblocks.h"

void (*savefile_testhook)() = nullptr;

int writeall(int fd, std::string_view data, std::atomic<std::uint64_t>* written) {
  // Large writes go in pieces so that a progress display can follow them.
  constexpr std::size_t piece = std::size_t{1} << 24;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t count = ::write(fd, data.data() + done, std::min(piece, data.size() - done));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(count);
    if (written != nullptr) *written += static_cast<std::uint64_t>(count);
  }
  return 0;
}

textsource wholetext(std::string_view text) {
  textsource source;
  source.size = text.size();
  source.whole = text.data();
  source.fill = [text](std::uint64_t offset, std::size_t count, char* buffer) {
    std::memcpy(buffer, text.data() + offset, count);
  };
  return source;
}

bool eachpiece(const textsource& text, const std::function<bool(std::string_view piece)>& take) {
  if (text.whole != nullptr) return take(std::string_view(text.whole, text.size));
  constexpr std::size_t piece = std::size_t{1} << 20;
  bigblock<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(text.size, piece)));
  for (std::uint64_t at = 0; at < text.size; at += piece) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, text.size - at));
    text.fill(at, count, buffer.data());
    if (!take(std::string_view(buffer.data(), count))) return false;
  }
  return true;
}

int writesource(int fd, const textsource& text, std::atomic<std::uint64_t>* written) {
  int error = 0;
  eachpiece(text, [&](std::string_view piece) { return (error = writeall(fd, piece, written)) == 0; });
  return error;
}

namespace {

// The temporary file of the save in progress, for the signal handler; live only while it exists.
volatile std::sig_atomic_t temporary_live = 0;
char temporary_path[PATH_MAX + 1];

// The signals whose default action ends the process and that a handler can catch: the classic
// ones and the real-time range. Filled once, before the first save.
int cleanup_signals[96];
std::size_t cleanup_count = 0;

// Fills cleanup_signals, once.
void listcleanupsignals() {
  static const bool listed = [] {
    const int fixed[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                         SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
                         SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
                         SIGSTKFLT,
#endif
#ifdef SIGPOLL
                         SIGPOLL,
#endif
#ifdef SIGPWR
                         SIGPWR,
#endif
    };
    for (int signal_number : fixed) cleanup_signals[cleanup_count++] = signal_number;
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX && cleanup_count < std::size(cleanup_signals);
         ++signal_number) {
      cleanup_signals[cleanup_count++] = signal_number;
    }
    return true;
  }();
  static_cast<void>(listed);
}

// The set of every cleanup signal.
sigset_t cleanupset() {
  sigset_t set;
  sigemptyset(&set);
  for (std::size_t i = 0; i < cleanup_count; ++i) sigaddset(&set, cleanup_signals[i]);
  return set;
}

extern "C" void removetemporaryandreraise(int signal_number) {
  if (temporary_live) ::unlink(temporary_path);
  temporary_live = 0;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Holds the cleanup handler on every cleanup signal for its lifetime, except on a signal the
// process ignores; the earlier dispositions come back at its end.
class cleanuphandlers {
 public:
  cleanuphandlers() {
    listcleanupsignals();
    struct sigaction action {};
    action.sa_handler = removetemporaryandreraise;
    action.sa_mask = cleanupset();
    for (std::size_t i = 0; i < cleanup_count; ++i) {
      ::sigaction(cleanup_signals[i], nullptr, &earlier_[i]);
      installed_[i] = earlier_[i].sa_handler != SIG_IGN && ::sigaction(cleanup_signals[i], &action, nullptr) == 0;
    }
  }
  ~cleanuphandlers() {
    for (std::size_t i = 0; i < cleanup_count; ++i) {
      if (installed_[i]) ::sigaction(cleanup_signals[i], &earlier_[i], nullptr);
    }
  }
  cleanuphandlers(const cleanuphandlers&) = delete;
  cleanuphandlers& operator=(const cleanuphandlers&) = delete;

 private:
  struct sigaction earlier_[std::size(cleanup_signals)] {};
  bool installed_[std::size(cleanup_signals)] = {};
};

// The folder part of path, with its final slash ("" for a name in the current folder).
std::string folderof(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path a chain of symbolic links starting at path ends at (a relative link is read from its
// own folder); path itself when it is no link or does not exist. 0 or the errno of the failure.
int followlinks(std::string& path) {
  for (int links = 0; links <= 40; ++links) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
    std::string target(static_cast<std::size_t>(status.st_size) + 1 + PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
    if (length < 0) return errno;
    target.resize(static_cast<std::size_t>(length));
    path = !target.empty() && target[0] == '/' ? target : folderof(path) + target;
  }
  return ELOOP;
}

// The mode a newly created file gets: 0666 less the umask.
mode_t newfilemode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Makes a temporary file in folder and records it for the signal handler; the descriptor or -1.
int maketemporary(const std::string& folder) {
  const std::string pattern = (folder.empty() ? "./" : folder) + ".phi-save-XXXXXX";
  if (pattern.size() > PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const sigset_t blocked = cleanupset();
  sigset_t earlier;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &earlier);
  std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
  const int fd = ::mkstemp(temporary_path);
  const int error = errno;
  if (fd >= 0) temporary_live = 1;
  ::pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
  errno = error;
  return fd;
}

// Removes the temporary file, if one is live.
void droptemporary() {
  if (temporary_live) ::unlink(temporary_path);
  temporary_live = 0;
}

// Syncs the folder so that a rename in it lasts; 0 or the errno of a failed sync (a folder that
// cannot be opened, or a file system that cannot sync folders, is passed over).
int syncfolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int error = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  return error;
}

// Writes text over the file open as fd from its start, as a plain overwrite does, but with the
// space reserved first: a regular file keeps its earlier contents whole when the space cannot be
// reserved, and is cut to the new length only once written. A device or a pipe is written as it
// is. Closes fd; 0 or errno.
int overwritedescriptor(int fd, const textsource& text, std::atomic<std::uint64_t>* written) {
  struct stat status {};
  int error = ::fstat(fd, &status) != 0 ? errno : 0;
  const bool regular = error == 0 && S_ISREG(status.st_mode);
  if (error == 0 && regular && text.size != 0 &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size)) != 0) {
    error = errno;
  }
  if (error == 0) error = writesource(fd, text, written);
  if (error == 0 && regular && ::ftruncate(fd, static_cast<off_t>(text.size)) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Writes text over the existing file at path, by overwritedescriptor; 0 or errno.
int overwrite(const std::string& path, const textsource& text, std::atomic<std::uint64_t>* written) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  return overwritedescriptor(fd, text, written);
}

// The descriptor that name stands for ("/dev/stdout", "/dev/stderr", "/dev/stdin", "/dev/fd/N",
// "/proc/self/fd/N"), or -1.
int nameddescriptor(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 9) {
      continue;
    }
    int fd = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return -1;
      fd = fd * 10 + (name[i] - '0');
    }
    return fd;
  }
  return -1;
}

// The open descriptor that name stands for, when it is a pipe, socket, terminal or other special
// file that the name can reach (status describes it); -1 otherwise.
int specialdescriptor(const std::string& name, const struct stat& status) {
  const int fd = nameddescriptor(name);
  struct stat open_status {};
  if (fd < 0 || ::fstat(fd, &open_status) != 0) return -1;
  if (S_ISREG(open_status.st_mode) || S_ISDIR(open_status.st_mode)) return -1;
  return open_status.st_dev == status.st_dev && open_status.st_ino == status.st_ino ? fd : -1;
}

}  // namespace

std::string checksavetarget(const std::string& name) {
  if (name.find('\0') != std::string::npos) return "the name contains a NUL byte";
  struct stat status {};
  if (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    if (::access(name.c_str(), W_OK) == 0) return "";
    const int error = errno;
    return specialdescriptor(name, status) >= 0 ? "" : std::strerror(error);
  }
  std::string path = name;
  if (const int error = followlinks(path)) return std::strerror(error);
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
    return ::access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
  }
  if (errno != ENOENT) return std::strerror(errno);
  const std::string folder = folderof(path);
  const char* const folder_name = folder.empty() ? "." : folder.c_str();
  if (::stat(folder_name, &status) != 0) return std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return std::strerror(ENOTDIR);
  return ::access(folder_name, W_OK | X_OK) == 0 ? "" : std::strerror(errno);
}

std::string savefile(const std::string& name, std::string_view text, std::atomic<std::uint64_t>* written) {
  return savefile(name, wholetext(text), written);
}

std::string savefile(const std::string& name, const textsource& text, std::atomic<std::uint64_t>* written) {
  if (name.find('\0') != std::string::npos) return "the name contains a NUL byte";
  struct stat earlier {};
  if (::stat(name.c_str(), &earlier) == 0 && !S_ISREG(earlier.st_mode) && !S_ISDIR(earlier.st_mode)) {
    // A device, pipe or socket would be removed by a rename over it: it is written as it is, through
    // the open descriptor when the name stands for one (as /dev/stdout does).
    if (const int fd = specialdescriptor(name, earlier); fd >= 0) {
      const int error = writesource(fd, text, written);
      return error == 0 ? "" : std::strerror(error);
    }
    const int error = overwrite(name, text, written);
    return error == 0 ? "" : std::strerror(error);
  }
  std::string path = name;
  if (const int error = followlinks(path)) return std::strerror(error);
  const bool exists = ::stat(path.c_str(), &earlier) == 0;
  if (exists && S_ISDIR(earlier.st_mode)) return std::strerror(EISDIR);
  if (exists && ::access(path.c_str(), W_OK) != 0) return std::strerror(errno);

  const std::string folder = folderof(path);
  const cleanuphandlers handlers;
  const int fd = maketemporary(folder);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES && exists) {
      const int overwrite_error = overwrite(path, text, written);
      return overwrite_error == 0 ? "" : std::strerror(overwrite_error);
    }
    return std::strerror(error);
  }
  int error = 0;
  if (exists) {
    if (::fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
      // Only a privileged process may give the file away; the saving user then owns it.
    }
    if (::fchmod(fd, earlier.st_mode & 0777) != 0) error = errno;
  } else if (::fchmod(fd, newfilemode()) != 0) {
    error = errno;
  }
  if (error == 0) error = writesource(fd, text, written);
  if (error == 0 && savefile_testhook != nullptr) savefile_testhook();
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary_path, path.c_str()) != 0) error = errno;
  if (error != 0) {
    droptemporary();
    if ((error == EPERM || error == EACCES) && exists) {
      // A sticky folder lets only the file's owner replace it, but anyone it allows may write it.
      if (written != nullptr) *written = 0;
      const int overwrite_error = overwrite(path, text, written);
      return overwrite_error == 0 ? "" : std::strerror(overwrite_error);
    }
    return std::strerror(error);
  }
  temporary_live = 0;
  if (const int sync_error = syncfolder(folder)) return std::strerror(sync_error);
  return "";
}

void outofmemory() {
  static std::atomic_flag reported = ATOMIC_FLAG_INIT;
  if (reported.test_and_set()) {
    // Another thread is ending the process already.
    for (;;) ::pause();
  }
  if (temporary_live) ::unlink(temporary_path);
  temporary_live = 0;
  static const char message[] = "phi: out of memory\n";
  static_cast<void>(::write(STDERR_FILENO, message, sizeof message - 1));
  ::_exit(1);
}

std::string savefailure(const std::string& path, const std::string& reason) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return "phi: cannot save '" + shown + "': " + reason;
}

bool fdoutbuf::drain() {
  if (error_ == 0) {
    error_ = writeall(fd_, std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  return error_ == 0;
}

fdoutbuf::int_type fdoutbuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize fdoutbuf::xsputn(const char* s, std::streamsize n) {
  const auto count = static_cast<std::size_t>(n);
  if (count <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  if (!drain()) return 0;
  if (count >= sizeof buffer_) {
    error_ = writeall(fd_, std::string_view(s, count));
    return error_ == 0 ? n : 0;
  }
  std::memcpy(pptr(), s, count);
  pbump(static_cast<int>(count));
  return n;
}

int fdoutbuf::sync() { return drain() ? 0 : -1; }

void fdoutbuf::widenpipe() {
  // bench/targets.py, whose reader takes what the pipe holds: phi 10000000 came to 0.045 to 0.056
  // of the GMP program's time against 0.052 to 0.061 with 64 KiB, and the dialogue at 1,000,197
  // places to 0.225 to 0.266 against 0.283 to 0.327 (three alternations of five rounds each); no
  // change at 10^6. /proc/sys/fs/pipe-max-size is a mebibyte by default.
  constexpr int capacity = 1 << 20;
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int held = ::fcntl(fd_, F_GETPIPE_SZ);
  if (held >= 0 && held < capacity) static_cast<void>(::fcntl(fd_, F_SETPIPE_SZ, capacity));
}

bool flushout(std::ostream& out, std::ostream& err) {
  if (out.flush()) return true;
  const auto* buffer = dynamic_cast<const fdoutbuf*>(out.rdbuf());
  const int error = buffer != nullptr && buffer->error() != 0 ? buffer->error() : EIO;
  err << "phi: write error: " << std::strerror(error) << std::endl;
  return false;
}
