// Saving a file: links, permission bits and owner, folders that take no new files, signals, and the
// sync of the folder after the rename.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "system/output/consoleout.h"
#include "system/saving/savefile.h"
#include "system/saving/savetarget.h"
#include "test_support.h"

namespace fs = std::filesystem;

// Every fsync of the process, recorded before it is passed on: this definition stands in for the C
// library's within the test program.
std::vector<struct stat> synced;
extern "C" int fsync(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) == 0) synced.push_back(status);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

void writefile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// The names of all files below folder, relative to it, sorted, space separated.
std::string everyfile(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().string().substr(folder.size() + 1));
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

// What body returns, run in a child as inchild runs it; the child's wait status in status.
std::string textfromchild(const std::function<std::string()>& body, int& status, bool unprivileged = false) {
  int ends[2];
  if (::pipe(ends) != 0) return "<no pipe>";
  status = inchild(
      [&] {
        const std::string text = body();
        return ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
      },
      unprivileged);
  ::close(ends[1]);
  const std::string text = readtoend(ends[0]);
  ::close(ends[0]);
  return text;
}

TEST(SaveFile, LinkStaysALinkAndItsTargetIsReplaced) {
  struct Case {
    const char* name;
    std::string target;  // what link.txt points to; "@" stands for the folder's absolute path
    const char* saved;   // the file that must hold the new text
    const char* files;   // every file afterwards
  };
  const Case cases[] = {
      {"relative link", "target.txt", "target.txt", "link.txt second.txt sub sub/target.txt target.txt"},
      {"link into a subfolder", "sub/target.txt", "sub/target.txt", "link.txt second.txt sub sub/target.txt target.txt"},
      {"absolute link", "@/sub/target.txt", "sub/target.txt", "link.txt second.txt sub sub/target.txt target.txt"},
      {"link to a link", "second.txt", "sub/target.txt", "link.txt second.txt sub sub/target.txt target.txt"},
      {"dangling link creates its target", "sub/new.txt", "sub/new.txt",
       "link.txt second.txt sub sub/new.txt sub/target.txt target.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    const std::string at = folder.path() + "/";
    fs::create_directory(at + "sub");
    writefile(at + "target.txt", "old\n");
    writefile(at + "sub/target.txt", "old\n");
    fs::create_symlink(at + "sub/target.txt", at + "second.txt");
    std::string target = c.target;
    if (target[0] == '@') target.replace(0, 1, folder.path());
    fs::create_symlink(target, at + "link.txt");

    EXPECT_EQ(savefile(at + "link.txt", "new\n"), "");
    EXPECT_TRUE(fs::is_symlink(at + "link.txt"));
    EXPECT_EQ(fs::read_symlink(at + "link.txt").string(), target);
    EXPECT_EQ(folder.read(c.saved), "new\n");
    EXPECT_EQ(everyfile(folder.path()), c.files);
  }
}

TEST(SaveFile, ReplacedFileKeepsItsPermissionBitsButNoSpecialBits) {
  struct Case {
    const char* name;
    mode_t earlier;
    mode_t expected;
  };
  const Case cases[] = {
      {"plain", 0640, 0640},
      {"setuid", 04755, 0755},
      {"setgid", 02775, 0775},
      {"sticky", 01666, 0666},
  };
  const ScratchFolder folder;
  const std::string path = folder.path() + "/out.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writefile(path, "old\n", c.earlier);
    EXPECT_EQ(savefile(path, "new\n"), "");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected);
    EXPECT_EQ(folder.read("out.txt"), "new\n");
  }

  fs::remove(path);
  const mode_t earliermask = ::umask(027);
  EXPECT_EQ(savefile(path, "new\n"), "");
  ::umask(earliermask);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u) << "a new file gets 0666 less the umask";
}

TEST(SaveFile, PrivilegedSaveKeepsTheOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file away";
  const ScratchFolder folder;
  const std::string path = folder.path() + "/out.txt";
  writefile(path, "old\n");
  ASSERT_EQ(::chown(path.c_str(), nobodyid, nobodyid), 0);
  EXPECT_EQ(savefile(path, "new\n"), "");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, nobodyid);
  EXPECT_EQ(status.st_gid, nobodyid);
}

TEST(SaveFile, FolderIsSyncedAfterTheFile) {
  const ScratchFolder folder;
  const std::string path = folder.path() + "/out.txt";
  synced.clear();
  EXPECT_EQ(savefile(path, "new\n"), "");
  struct stat file {};
  struct stat parent {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  ASSERT_EQ(::stat(folder.path().c_str(), &parent), 0);
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced[0].st_ino, file.st_ino) << "the file first";
  EXPECT_EQ(synced[1].st_ino, parent.st_ino) << "then its folder, once the rename is made";
}

// Saves into a folder, or onto a file in it, that the (unprivileged) user may not change in some way.
TEST(SaveFile, PermissionsAsAnUnprivilegedUser) {
  struct Case {
    const char* name;
    mode_t foldermode;
    int filemode;  // -1: no earlier file
    const char* reason;
    const char* contents;  // of out.txt afterwards
  };
  const Case cases[] = {
      {"read-only file in a writable folder", 0777, 0444, "Permission denied", "old\n"},
      {"writable file in a folder that takes no new files", 0555, 0666, "", "new\n"},
      {"new file in a folder that takes no new files", 0555, -1, "Permission denied", "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    const std::string path = folder.path() + "/out.txt";
    if (c.filemode >= 0) writefile(path, "old\n", static_cast<mode_t>(c.filemode));
    ::chmod(folder.path().c_str(), c.foldermode);
    int status = -1;
    const std::string reason = textfromchild([&] { return savefile(path, "new\n"); }, status, true);
    ::chmod(folder.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(folder.read("out.txt"), c.contents);
    EXPECT_EQ(folder.listing(), c.filemode >= 0 ? "out.txt" : "") << "no temporary file is left";
  }
}

TEST(SaveFile, PipeIsWrittenAsItIsNotReplaced) {
  const ScratchFolder folder;
  const std::string pipe = folder.path() + "/out.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    std::ifstream in(pipe, std::ios::binary);
    std::ofstream(folder.path() + "/received", std::ios::binary) << in.rdbuf();
    ::_exit(0);
  }
  EXPECT_EQ(savefile(pipe, "1.61803\n"), "");
  int status = -1;
  ::waitpid(reader, &status, 0);
  struct stat after {};
  ASSERT_EQ(::lstat(pipe.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "the pipe is still a pipe";
  EXPECT_EQ(folder.read("received"), "1.61803\n");
  EXPECT_EQ(folder.listing(), "out.fifo received");
}

int raisedsignal = 0;

TEST(SaveFile, SignalDuringTheSaveRemovesTheTemporaryFileAndEndsByThatSignal) {
  for (int signalnumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                            SIGPROF, SIGPOLL, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(signalnumber));
    const ScratchFolder folder;
    const std::string path = folder.path() + "/keep.txt";
    writefile(path, "old\n");
    raisedsignal = signalnumber;
    const int status = inchild([&] {
      const rlimit nocore{0, 0};
      ::setrlimit(RLIMIT_CORE, &nocore);
      savefiletesthook = [] { ::raise(raisedsignal); };
      savefile(path, std::string(100000, '7'));
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
    EXPECT_EQ(WTERMSIG(status), signalnumber);
    EXPECT_EQ(folder.listing(), "keep.txt");
    EXPECT_EQ(folder.read("keep.txt"), "old\n");
  }
}

// A name that stands for an open descriptor (as /dev/stdout does) is written through it when it is
// a pipe or a socket, where following the link would find no file.
TEST(SaveFile, NameOfAnOpenPipeOrSocketWritesToThatDescriptor) {
  struct Case {
    const char* name;
    bool socket;
    int descriptor;  // where the pipe or socket is opened in the child
    std::string path;
  };
  const Case cases[] = {
      {"/dev/stdout on a pipe", false, 1, "/dev/stdout"},
      {"/dev/stderr on a pipe", false, 2, "/dev/stderr"},
      {"/dev/fd/N on a pipe", false, 7, "/dev/fd/7"},
      {"/proc/self/fd/N on a pipe", false, 7, "/proc/self/fd/7"},
      {"/dev/stdout on a socket", true, 1, "/dev/stdout"},
      {"/dev/fd/N on a socket", true, 7, "/dev/fd/7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(c.socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends), 0);
    const int status = inchild([&] {
      ::close(ends[0]);
      if (::dup2(ends[1], c.descriptor) < 0) return 3;
      const std::string reason = savefile(c.path, "1.61803\n");
      if (!reason.empty()) {
        // The reason goes where the test can read it: standard error may be the pipe itself.
        const std::string shown = "reason: " + reason;
        static_cast<void>(::write(c.descriptor, shown.data(), shown.size()));
        return 1;
      }
      return 0;
    });
    ::close(ends[1]);
    const std::string received = readtoend(ends[0]);
    ::close(ends[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(received, "1.61803\n");
  }
}

// The target is checked before any text exists, and the save itself gives the same reasons.
TEST(SaveFile, TargetsThatCannotBeSavedAreNamedBeforeAndDuringTheSave) {
  struct Case {
    const char* name;
    std::string path;  // "@" stands for the folder
    const char* reason;
  };
  const Case cases[] = {
      {"a new file", "@/new.txt", ""},
      {"an existing file", "@/file", ""},
      {"a missing folder", "@/nodir/x", "No such file or directory"},
      {"a file as the folder", "@/file/x", "Not a directory"},
      {"a folder", "@/sub", "Is a directory"},
      {"a folder with a slash", "@/sub/", "Is a directory"},
      {"the folder itself", "@/.", "Is a directory"},
      {"a link to a folder", "@/sublink", "Is a directory"},
      {"a missing folder with a slash", "@/nodir/", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    fs::create_directory(folder.path() + "/sub");
    fs::create_directory_symlink("sub", folder.path() + "/sublink");
    writefile(folder.path() + "/file", "old\n");
    std::string path = c.path;
    path.replace(0, 1, folder.path());
    EXPECT_EQ(checksavetarget(path), c.reason);
    EXPECT_EQ(savefile(path, "new\n"), c.reason);
    EXPECT_EQ(folder.listing(), std::string(c.name) == "a new file" ? "file new.txt sub sublink" : "file sub sublink");
  }
}

// The room a save needs, checked before the text exists, on a file system of 256 KiB: all of the
// text for a file replaced through a temporary file, what goes beyond the earlier file for one
// written in place (its folder takes no new files, so as a user other than its owner), and within
// the file-size limit.
TEST(SaveFile, RoomIsCheckedBeforeTheText) {
  struct Case {
    const char* name;
    std::size_t earlier;  // bytes of an earlier file, 0 for none
    bool inplace;
    std::uint64_t bytes;
    std::uint64_t sizelimit;  // 0 for none
    std::string reason;
  };
  const Case cases[] = {
      {"a new file that fits", 0, false, 100000, 0, ""},
      {"a new file past the room", 0, false, 300000, 0,
       "No space left on device (the listing needs 300.0 kB, 262.1 kB free)"},
      {"a replaced file needs room for all of it", 200000, false, 100000, 0,
       "No space left on device (the listing needs 100.0 kB, 61.4 kB free)"},
      {"in place, the earlier file's room is taken again", 200000, true, 240000, 0, ""},
      {"in place, past the room", 200000, true, 300000, 0,
       "No space left on device (the listing needs 300.0 kB, 61.4 kB free)"},
      {"past the file-size limit", 0, false, 200000, 100000,
       "File too large (the listing needs 200.0 kB, the file-size limit is 100.0 kB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder scratch;
    const std::string folder = scratch.path() + "/disk";
    fs::create_directory(folder);
    const SmallDisk disk(folder);
    if (!disk.mounted()) {
      ADD_FAILURE() << "a tmpfs could not be mounted here; the room is not checked";
      continue;
    }
    const std::string path = folder + "/out.txt";
    if (c.earlier > 0) writefile(path, std::string(c.earlier, '4'), 0666);
    ::chmod(scratch.path().c_str(), 0755);
    const int status = inchild(
        [&] {
          if (c.sizelimit > 0) {
            const rlimit limit{c.sizelimit, c.sizelimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
          }
          const std::string reason = checksaveroom(path, c.bytes);
          if (reason != c.reason) std::fprintf(stderr, "the check said \"%s\"\n", reason.c_str());
          return reason == c.reason ? 0 : 1;
        },
        c.inplace && ::geteuid() == 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(everyfile(folder), c.earlier > 0 ? "out.txt" : "");
  }
}

// Written in place (the folder takes no new files), a file that the new text cannot fit in is left
// whole: on a disk that is full, and past a file-size limit.
TEST(SaveFile, InPlaceSaveThatCannotFitLeavesTheEarlierFileWhole) {
  const std::string earlier(30000, '4');
  const std::string text(300000, '7');  // more than the small disk holds
  for (const bool fulldisk : {false, true}) {
    SCOPED_TRACE(fulldisk ? "a full disk" : "a file-size limit");
    const ScratchFolder scratch;
    const std::string folder = scratch.path() + "/disk";
    fs::create_directory(folder);
    const SmallDisk disk(folder);
    if (fulldisk && !disk.mounted()) {
      ADD_FAILURE() << "a tmpfs could not be mounted here; the full-disk case is not checked";
      continue;
    }
    const std::string path = folder + "/out.txt";
    writefile(path, earlier, 0666);
    ::chmod(scratch.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    const int status = inchild(
        [&] {
          ::signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{100000, 100000};
          if (!fulldisk) ::setrlimit(RLIMIT_FSIZE, &limit);
          const std::string reason = savefile(path, text);
          return reason == (fulldisk ? "No space left on device" : "File too large") ? 0 : 1;
        },
        true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::ifstream file(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(after == earlier) << "the earlier file has " << after.size() << " bytes";
    EXPECT_EQ(everyfile(folder), "out.txt");
    // A text that fits is written in place and cut to its length.
    const int fits = inchild([&] { return savefile(path, "new\n").empty() ? 0 : 1; }, true);
    EXPECT_TRUE(WIFEXITED(fits) && WEXITSTATUS(fits) == 0) << "child status " << fits;
    EXPECT_TRUE(scratch.read("disk/out.txt") == "new\n");
  }
}

// In a sticky folder (as /tmp) only a file's owner may replace it, but anyone it allows may write
// it: the save then writes it in place.
TEST(SaveFile, WritableFileOfAnotherOwnerInAStickyFolderIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another owner";
  const ScratchFolder folder;
  const std::string path = folder.path() + "/rootfile";
  writefile(path, "old\n", 0666);
  ::chmod(folder.path().c_str(), 01777);
  const int status = inchild([&] { return savefile(path, "new\n").empty() ? 0 : 1; }, true);
  ::chmod(folder.path().c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(folder.read("rootfile"), "new\n");
  EXPECT_EQ(folder.listing(), "rootfile");
}

}  // namespace

namespace {

// A text made in pieces, longer than a piece, is saved whole: as a new file, over a longer one,
// and in place (a sticky folder's file of another owner).
TEST(SaveFile, TextMadeInPiecesIsSavedWhole) {
  std::string expected(std::size_t{5} << 19 | 3, '?');
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i * 7919 % 26);
  textsource source;
  source.size = expected.size();
  source.fill = [&expected](std::uint64_t offset, std::size_t count, char* buffer) {
    std::memcpy(buffer, expected.data() + offset, count);
  };
  struct Case {
    const char* name;
    const char* earlier;  // the file's text before the save, or null for none
    bool sticky;          // saved by another user into a sticky folder, in place
  };
  const Case cases[] = {{"new file", nullptr, false}, {"over a longer file", "x", false}, {"in place", "x", true}};
  for (const Case& c : cases) {
    if (c.sticky && ::geteuid() != 0) continue;
    const ScratchFolder folder;
    const std::string path = folder.path() + "/phi.txt";
    if (c.earlier != nullptr) writefile(path, std::string(expected.size() + 100, *c.earlier), 0666);
    if (c.sticky) {
      ::chmod(folder.path().c_str(), 01777);
      const int status = inchild([&] { return savefile(path, source).empty() ? 0 : 1; }, true);
      ::chmod(folder.path().c_str(), 0700);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": child status " << status;
    } else {
      EXPECT_EQ(savefile(path, source), "") << c.name;
    }
    EXPECT_TRUE(folder.read("phi.txt") == expected) << c.name;
    EXPECT_EQ(folder.listing(), "phi.txt") << c.name;
  }
}

}  // namespace

namespace {

// The whole contents of the file open as fd, read from its start.
std::string contentsof(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// A name that stands for an open descriptor on a file is written through that descriptor, from its
// position, as standard output would be: never by following the descriptor's link text as a path,
// which names no file for a deleted file or a memfd.
TEST(SaveFile, NameOfAnOpenFileWritesThroughThatDescriptor) {
  struct Case {
    const char* name;
    const char* kind;  // "deleted", "memfd" or "file"
    int descriptor;
    std::string path;
  };
  const Case cases[] = {
      {"/dev/stdout on a deleted file", "deleted", 1, "/dev/stdout"},
      {"/dev/fd/N on a deleted file", "deleted", 7, "/dev/fd/7"},
      {"/proc/self/fd/N on a memfd", "memfd", 7, "/proc/self/fd/7"},
      {"/dev/fd/N on a memfd", "memfd", 7, "/dev/fd/7"},
      {"/dev/stdout on a file, after what it holds", "file", 1, "/dev/stdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    const std::string log = folder.path() + "/log";
    const std::string kind = c.kind;
    const int fd = kind == "memfd" ? ::memfd_create("phi-save-test", 0) : ::open(log.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string before = kind == "file" ? "earlier\n" : "";
    ASSERT_EQ(::write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
    if (kind == "deleted") ::unlink(log.c_str());
    const int status = inchild([&] {
      if (::dup2(fd, c.descriptor) < 0) return 3;
      return savefile(c.path, "1.61803\n").empty() ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(contentsof(fd), before + "1.61803\n");
    EXPECT_EQ(folder.listing(), kind == "file" ? "log" : "") << "no file is made from the link's text";
    EXPECT_FALSE(fs::exists("/memfd:phi-save-test (deleted)"));
    ::close(fd);
  }
}

// Every target that cannot be saved is refused by the check before the text exists, with the reason
// the save itself gives, and nothing is touched.
TEST(SaveFile, TargetsThatCannotBeSavedAreRefusedByTheCheckAsByTheSave) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& folder)> target;  // run in the child
    const char* reason;
  };
  const Case cases[] = {
      {"an empty name", [](const std::string&) { return std::string(); }, "No such file or directory"},
      {"a UNIX socket",
       [](const std::string& folder) {
         const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = folder + "/sock";
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         static_cast<void>(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
         return path;
       },
       "No such device or address"},
      {"a descriptor that is not open", [](const std::string&) { ::close(97); return std::string("/dev/fd/97"); },
       "Bad file descriptor"},
      {"standard output closed", [](const std::string&) { ::close(1); return std::string("/dev/stdout"); },
       "Bad file descriptor"},
      {"a descriptor open only for reading",
       [](const std::string& folder) {
         writefile(folder + "/kept", "old\n");
         ::dup2(::open((folder + "/kept").c_str(), O_RDONLY), 97);
         return std::string("/dev/fd/97");
       },
       "Bad file descriptor"},
      {"a folder whose path leaves no room for the temporary name",
       [](const std::string& folder) {
         std::string path = folder;
         while (path.size() < 4081) {
           path += '/' + std::string(std::min<std::size_t>(200, 4081 - path.size() - 1), 'd');
           ::mkdir(path.c_str(), 0755);
         }
         return path + "/f";
       },
       "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    int status = -1;
    const std::string reasons = textfromchild(
        [&] {
          const std::string target = c.target(folder.path());
          return checksavetarget(target) + "|" + savefile(target, "new\n");
        },
        status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(reasons, std::string(c.reason) + "|" + c.reason);
    std::string files;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      if (!entry.is_directory() && !entry.is_socket()) files += entry.path().filename().string() + " ";
    }
    EXPECT_EQ(files, folder.read("kept") == "old\n" ? "kept " : "") << "no file is made or changed";
  }
}

// Text of size bytes, all c, made in pieces; before each piece from offset at on, does hook.
textsource slowtext(std::size_t size, char c, std::uint64_t at, const std::function<void()>& hook) {
  textsource text;
  text.size = size;
  text.fill = [c, at, hook](std::uint64_t offset, std::size_t count, char* buffer) {
    if (offset >= at) hook();
    std::memset(buffer, c, count);
  };
  return text;
}

// A folder that takes no new files, holding a file anyone may write: saves there are made in place.
struct InPlaceFolder {
  ScratchFolder scratch;
  std::string path = scratch.path() + "/out.txt";
  explicit InPlaceFolder(const std::string& earlier) {
    writefile(path, earlier, 0666);
    ::chmod(scratch.path().c_str(), 0555);
  }
  ~InPlaceFolder() { ::chmod(scratch.path().c_str(), 0700); }
  std::string read() const { return scratch.read("out.txt"); }
};

// Two saves in place at once: the second waits for the first, and the file is one of them whole.
// The longer one starts first, so that unlocked writes would interleave and its last piece would
// land past the other's end.
TEST(SaveFile, SavesInPlaceAtOnceLeaveOneOfThemWhole) {
  const ThreadsInUse onethread(1);  // text made a mebibyte at a time
  const std::size_t mebibyte = std::size_t{1} << 20;
  const InPlaceFolder folder(std::string(4 * mebibyte, 'o'));
  const std::string first(3 * mebibyte + 5, 'a');
  const std::string second(2 * mebibyte + 7, 'b');
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  // Each pauses between its pieces; the first says when it has written one.
  const auto firstpause = [&] {
    static_cast<void>(::write(started[1], "s", 1));
    ::usleep(50000);
  };
  const auto pause = [] { ::usleep(50000); };
  const pid_t a = startchild(
      [&] { return savefile(folder.path, slowtext(first.size(), 'a', mebibyte, firstpause)).empty() ? 0 : 1; }, true);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  const pid_t b = startchild(
      [&] { return savefile(folder.path, slowtext(second.size(), 'b', mebibyte, pause)).empty() ? 0 : 1; }, true);
  int statusa = -1;
  int statusb = -1;
  ::waitpid(a, &statusa, 0);
  ::waitpid(b, &statusb, 0);
  ::close(started[0]);
  ::close(started[1]);
  EXPECT_TRUE(WIFEXITED(statusa) && WEXITSTATUS(statusa) == 0) << "child status " << statusa;
  EXPECT_TRUE(WIFEXITED(statusb) && WEXITSTATUS(statusb) == 0) << "child status " << statusb;
  const std::string after = folder.read();
  EXPECT_TRUE(after == first || after == second)
      << after.size() << " bytes, " << std::count(after.begin(), after.end(), 'a') << " of the first, "
      << std::count(after.begin(), after.end(), 'b') << " of the second";
  EXPECT_EQ(folder.scratch.listing(), "out.txt");
}

// A signal sent to end the process while a file is written in place ends it only once the file is
// whole and new, by that signal.
TEST(SaveFile, SignalDuringAnInPlaceSaveEndsTheProcessOnceTheFileIsWhole) {
  const ThreadsInUse onethread(1);  // text made a mebibyte at a time
  const std::size_t mebibyte = std::size_t{1} << 20;
  const std::string text(3 * mebibyte + 1, '7');
  for (int signalnumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalnumber));
    const InPlaceFolder folder(std::string(5 * mebibyte, 'o'));
    const int status = inchild(
        [&] {
          savefile(folder.path, slowtext(text.size(), '7', mebibyte, [signalnumber] { ::raise(signalnumber); }));
          return 0;
        },
        true);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
    EXPECT_EQ(WTERMSIG(status), signalnumber);
    EXPECT_TRUE(folder.read() == text) << "the file holds " << folder.read().size() << " bytes";
    EXPECT_EQ(folder.scratch.listing(), "out.txt");
  }
}

}  // namespace
