#include "system/saving/savetarget.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/output/quoting.h"
#include "system/saving/temporaryfile.h"

namespace {

// The folder part of path, with its final slash ("" for a name in the current folder).
std::string folderof(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The descriptor that name stands for ("/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd/N",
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

// The path a chain of symbolic links starting at path ends at (a relative link is read from its
// own folder), stopping at a name that stands for a descriptor; path itself when it is no link or
// does not exist. 0 or the errno of the failure.
int followlinks(std::string& path) {
  for (int links = 0; links <= 40; ++links) {
    struct stat status {};
    if (nameddescriptor(path) >= 0 || ::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
    std::string target(static_cast<std::size_t>(status.st_size) + 1 + PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
    if (length < 0) return errno;
    target.resize(static_cast<std::size_t>(length));
    path = !target.empty() && target[0] == '/' ? target : folderof(path) + target;
  }
  return ELOOP;
}

// target with the reason of errno error.
savetarget failed(savetarget target, int error) {
  target.failure = std::strerror(error);
  return target;
}

// target as the open descriptor that its path names, when it names one that is open: for writing,
// and on no folder, or it fails. False when the path reaches something other than that descriptor.
bool asdescriptor(savetarget& target) {
  const int fd = nameddescriptor(target.path);
  if (fd < 0) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    target = failed(target, EBADF);
    return true;
  }
  struct stat open {};
  struct stat named {};
  if (::fstat(fd, &open) != 0 || ::stat(target.path.c_str(), &named) != 0 || open.st_dev != named.st_dev ||
      open.st_ino != named.st_ino) {
    return false;
  }
  target.route = saveroute::descriptor;
  target.fd = fd;
  if (S_ISDIR(open.st_mode)) {
    target = failed(target, EISDIR);
  } else if ((flags & O_ACCMODE) == O_RDONLY) {
    target = failed(target, EBADF);
  }
  return true;
}

}  // namespace

savetarget findsavetarget(const std::string& name) {
  savetarget target;
  if (name.find('\0') != std::string::npos) {
    target.failure = "the name contains a NUL byte";
    return target;
  }
  if (name.empty()) return failed(target, ENOENT);
  target.path = name;
  if (const int error = followlinks(target.path)) return failed(target, error);
  if (asdescriptor(target)) return target;
  struct stat& status = target.earlier;
  if (::stat(target.path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return failed(target, EISDIR);
    if (!S_ISREG(status.st_mode)) {
      // A socket in the file system cannot be opened; anything else is opened and written as it is.
      target.route = saveroute::device;
      if (S_ISSOCK(status.st_mode)) return failed(target, ENXIO);
      return ::access(target.path.c_str(), W_OK) == 0 ? target : failed(target, errno);
    }
    target.exists = true;
    if (::access(target.path.c_str(), W_OK) != 0) return failed(target, errno);
  } else if (errno != ENOENT) {
    return failed(target, errno);
  }
  target.folder = folderof(target.path);
  if (const int error = temporaryfits(target.folder)) return failed(target, error);
  if (target.exists) return target;
  const char* const folder = target.folder.empty() ? "." : target.folder.c_str();
  struct stat folderstatus {};
  if (::stat(folder, &folderstatus) != 0) return failed(target, errno);
  if (!S_ISDIR(folderstatus.st_mode)) return failed(target, ENOTDIR);
  return ::access(folder, W_OK | X_OK) == 0 ? target : failed(target, errno);
}

std::string checksavetarget(const std::string& name) { return findsavetarget(name).failure; }

namespace {

// The bytes free for this process on the file system of fd, or of path when fd < 0; UINT64_MAX
// when that cannot be told. The blocks kept for the superuser count for the superuser only.
std::uint64_t freeon(int fd, const std::string& path) {
  struct statvfs figures {};
  if ((fd >= 0 ? ::fstatvfs(fd, &figures) : ::statvfs(path.c_str(), &figures)) != 0) return UINT64_MAX;
  const std::uint64_t blocks = ::geteuid() == 0 ? figures.f_bfree : figures.f_bavail;
  return blocks * figures.f_frsize;
}

}  // namespace

std::string checksaveroom(const std::string& name, std::uint64_t bytes) {
  const savetarget target = findsavetarget(name);
  if (!target.failure.empty() || target.route == saveroute::device) return target.failure;
  // What the text may take of the file already there, and the offset its end reaches.
  std::uint64_t reused = 0;
  std::uint64_t end = bytes;
  std::uint64_t free = UINT64_MAX;
  if (target.route == saveroute::descriptor) {
    struct stat open {};
    if (::fstat(target.fd, &open) != 0 || !S_ISREG(open.st_mode)) return "";
    const off_t at = ::lseek(target.fd, 0, SEEK_CUR);
    const std::uint64_t position = at < 0 || (::fcntl(target.fd, F_GETFL) & O_APPEND) != 0
                                       ? static_cast<std::uint64_t>(open.st_size)
                                       : static_cast<std::uint64_t>(at);
    const auto size = static_cast<std::uint64_t>(open.st_size);
    reused = size > position ? size - position : 0;
    end = position + bytes;
    free = freeon(target.fd, "");
  } else {
    const std::string folder = target.folder.empty() ? "." : target.folder;
    // Written in place where its folder takes no new file.
    if (target.exists && ::access(folder.c_str(), W_OK | X_OK) != 0) reused = static_cast<std::uint64_t>(target.earlier.st_size);
    free = freeon(-1, folder);
  }
  const std::uint64_t needed = bytes > reused ? bytes - reused : 0;
  if (needed > free) {
    return "No space left on device (the listing needs " + sizetext(bytes) + ", " + sizetext(free) + " free)";
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur) {
    return "File too large (the listing needs " + sizetext(bytes) + ", the file-size limit is " +
           sizetext(limit.rlim_cur) + ")";
  }
  return "";
}
