#include "system/scratch/scratchfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/output/quoting.h"

namespace {

// The failure of a folder at path for reason.
scratchfolder refused(scratchfolder folder, const std::string& path, const std::string& reason) {
  closescratch(folder);
  folder.failure = "cannot use " + quoted(path) + " for scratch files: " + reason;
  return folder;
}

}  // namespace

scratchfolder openscratch(const std::string& dir, const std::string& name) {
  scratchfolder folder;
  folder.path = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name;
  if (dir.empty()) return refused(folder, dir, std::strerror(ENOENT));
  const int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return refused(folder, dir, std::strerror(errno));
  // Made for its owner alone, as mkdtemp makes one; where it is there already, it is opened without
  // following a link and taken only when this user's alone.
  const int made = ::mkdirat(parent, name.c_str(), 0700);
  const int error = errno;
  folder.fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int openerror = errno;
  ::close(parent);
  if (made != 0 && error != EEXIST) return refused(folder, dir, std::strerror(error));
  if (folder.fd < 0) {
    return refused(folder, folder.path, openerror == ELOOP || openerror == ENOTDIR ? "it is not a folder"
                                                                                    : std::strerror(openerror));
  }
  struct stat status {};
  if (::fstat(folder.fd, &status) != 0) return refused(folder, folder.path, std::strerror(errno));
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    return refused(folder, folder.path, "it is not a folder of this user's alone");
  }
  folder.lock = ::openat(folder.fd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (folder.lock < 0) return refused(folder, folder.path, std::strerror(errno));
  if (::flock(folder.lock, LOCK_EX | LOCK_NB) != 0) {
    return refused(folder, folder.path, errno == EWOULDBLOCK ? "another run is using it" : std::strerror(errno));
  }
  return folder;
}

std::string checkscratchroom(const std::string& dir, std::uint64_t bytes) {
  struct statvfs status {};
  if (::statvfs(dir.c_str(), &status) != 0) return "";
  const std::uint64_t free = std::uint64_t{status.f_bavail} * status.f_frsize;
  if (bytes <= free) return "";
  return "cannot use " + quoted(dir) + " for scratch files: " + std::strerror(ENOSPC) + " (they need " +
         sizetext(bytes) + ", " + sizetext(free) + " free)";
}

bool scratchholds(const scratchfolder& folder, const char* name) {
  struct stat status {};
  return folder.fd >= 0 && ::fstatat(folder.fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> scratchnames(const scratchfolder& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (folder.fd < 0) return names;
  if (DIR* listing = ::fdopendir(::dup(folder.fd))) {
    // A copy of the descriptor shares its place in the folder: from the start.
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
  }
  return names;
}

void removescratch(scratchfolder& folder) {
  if (folder.fd < 0) return;
  // The folder's own files: it holds no folder, and no name that is not its own.
  if (DIR* listing = ::fdopendir(::dup(folder.fd))) {
    // A copy of the descriptor shares its place in the folder: from the start.
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        ::unlinkat(folder.fd, entry->d_name, 0);
      }
    }
    ::closedir(listing);
  }
  closescratch(folder);
  ::rmdir(folder.path.c_str());
}

void closescratch(scratchfolder& folder) {
  if (folder.lock >= 0) ::close(folder.lock);
  if (folder.fd >= 0) ::close(folder.fd);
  folder.lock = -1;
  folder.fd = -1;
}
