#include "system/saving/savefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "system/output/quoting.h"
#include "system/output/writeloop.h"
#include "system/saving/savesignals.h"
#include "system/saving/temporaryfile.h"

void (*savefiletesthook)() = nullptr;

namespace {

// The mode a newly created file gets: 0666 less the umask.
mode_t newfilemode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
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

// Takes the exclusive lock on the regular file open as fd, waiting for a save in place that holds
// it; 0, or the errno of a failure (a file system without locks is written unlocked).
int lockfile(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : errno;
  }
  return 0;
}

// Writes text over the file at path from its start. A device or pipe is written as it is. A
// regular file is locked, its space reserved first, so that it keeps its earlier contents whole when
// the space cannot be reserved, and it is cut to the new length only once written; meanwhile the
// signals that would end the process wait (under cleanuphandlers). 0 or errno.
int overwrite(const std::string& path, const textsource& text, std::atomic<std::uint64_t>* written) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat status {};
  int error = ::fstat(fd, &status) != 0 ? errno : 0;
  const bool regular = error == 0 && S_ISREG(status.st_mode);
  if (error == 0 && regular) error = lockfile(fd);
  {
    std::optional<heldsignals> held;
    if (regular) held.emplace();
    if (error == 0 && regular && text.size != 0 &&
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size)) != 0) {
      error = errno;
    }
    if (error == 0) error = writesource(fd, text, written);
    if (error == 0 && regular && ::ftruncate(fd, static_cast<off_t>(text.size)) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
  }
  return error;
}

// "" for 0, otherwise the reason of errno error.
std::string reason(int error) { return error == 0 ? std::string() : std::strerror(error); }

// Replaces the regular file of target with text through a temporary file, or writes it in place
// where it cannot be replaced (savefile).
std::string replace(const savetarget& target, const textsource& text, std::atomic<std::uint64_t>* written) {
  const cleanuphandlers handlers;
  const int fd = maketemporary(target.folder);
  if (fd < 0) {
    const int error = errno;
    return reason(error == EACCES && target.exists ? overwrite(target.path, text, written) : error);
  }
  int error = 0;
  if (target.exists) {
    if (::fchown(fd, target.earlier.st_uid, target.earlier.st_gid) != 0) {
      // Only a privileged process may give the file away; the saving user then owns it.
    }
    if (::fchmod(fd, target.earlier.st_mode & 0777) != 0) error = errno;
  } else if (::fchmod(fd, newfilemode()) != 0) {
    error = errno;
  }
  if (error == 0) error = writesource(fd, text, written);
  if (error == 0 && savefiletesthook != nullptr) savefiletesthook();
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporarypath(), target.path.c_str()) != 0) error = errno;
  if (error != 0) {
    droptemporary();
    if ((error == EPERM || error == EACCES) && target.exists) {
      // A sticky folder lets only the file's owner replace it, but anyone it allows may write it.
      if (written != nullptr) *written = 0;
      return reason(overwrite(target.path, text, written));
    }
    return reason(error);
  }
  keeptemporary();
  return reason(syncfolder(target.folder));
}

}  // namespace

std::string savefile(const std::string& name, std::string_view text, std::atomic<std::uint64_t>* written) {
  return savefile(name, wholetext(text), written);
}

std::string savefile(const std::string& name, const textsource& text, std::atomic<std::uint64_t>* written) {
  const savetarget target = findsavetarget(name);
  if (!target.failure.empty()) return target.failure;
  switch (target.route) {
    case saveroute::descriptor:
      return reason(writesource(target.fd, text, written));
    case saveroute::device:
      return reason(overwrite(target.path, text, written));
    case saveroute::replace:
      break;
  }
  return replace(target, text, written);
}

std::string savefailure(const std::string& name, const std::string& why) {
  return "phi: cannot save " + quoted(name) + ": " + why;
}
