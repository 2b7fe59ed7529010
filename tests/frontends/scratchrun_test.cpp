// Runs with --scratch: stopped after each checkpoint and run again, the same listing, said so in one
// line; a damaged checkpoint, or one of no stage of the run, not used; a folder that cannot be used,
// or whose file system lacks the room, refused before work.
#include "frontends/scratchrun.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/stored/storedproducts.h"
#include "engine/testhooks.h"
#include "frontends/commandline_support.h"
#include "system/scratch/checkpoints.h"
#include "system/output/quoting.h"
#include "system/scratch/scratchfiles.h"
#include "test_support.h"

namespace {

const char* const places = "100000";

// Every checkpoint taken, however short the run, for the tests' lifetime.
class EveryCheckpoint {
 public:
  EveryCheckpoint() { checkpointsevery(0); }
  ~EveryCheckpoint() {
    checkpointsevery(-1);
    stopaftercheckpoints(0);
  }
};

// Stopped after each of its checkpoints, then run again: the same listing, said so in one line;
// as the sizes take it and with the products and squares by halves from 256 on. Eight checkpoints:
// after the four long steps of Newton's but the last, within the last three, and the root before
// its check.
TEST(ScratchRun, StoppedAfterEachCheckpointTheSameCommandGoesOn) {
  const EveryCheckpoint every;
  const struct restore { ~restore() { usehalvesfrom(0); } } restoring;
  for (const std::size_t halvesfrom : {std::size_t{0}, std::size_t{256}}) {
    SCOPED_TRACE(halvesfrom == 0 ? "as the sizes take it" : "by halves from 256");
    usehalvesfrom(halvesfrom);
    const std::string listing = runcommand({places}).out;
    ASSERT_EQ(listing.size(), 100003u);
    const ScratchFolder dir;
    const std::string folder = dir.path() + "/" + scratchname(100000);
    // Plain, it leaves nothing behind.
    EXPECT_EQ(runcommand({"--scratch", dir.path(), places}).out, listing);
    EXPECT_EQ(dir.listing(), "");
    for (int stop = 1;; ++stop) {
      SCOPED_TRACE("stopped after checkpoint " + std::to_string(stop));
      stopaftercheckpoints(stop);
      const Outcome stopped = runcommand({"--scratch=" + dir.path(), places});
      stopaftercheckpoints(0);
      if (stopped.status == 0) {
        // No checkpoint as far on as that: the run ended whole.
        EXPECT_EQ(stop, 9);
        EXPECT_EQ(stopped.out, listing);
        break;
      }
      EXPECT_EQ(stopped.out, "");
      EXPECT_EQ(stopped.err, "phi: stopped after a checkpoint, as a test asked\nphi: the checkpoint in '" + folder +
                                 "' is kept: the same command goes on from it\n");
      const Outcome resumed = runcommand({"--scratch=" + dir.path(), places});
      EXPECT_EQ(resumed.status, 0);
      EXPECT_TRUE(resumed.out == listing) << "the listing differs";
      EXPECT_EQ(resumed.err, "phi: going on from the checkpoint in '" + folder + "'\n");
      EXPECT_EQ(dir.listing(), "");
    }
  }
}

TEST(ScratchRun, ADamagedCheckpointIsNotUsed) {
  const EveryCheckpoint every;
  const std::string listing = runcommand({places}).out;
  const ScratchFolder dir;
  const std::string folder = dir.path() + "/" + scratchname(100000);
  stopaftercheckpoints(2);
  runcommand({"--scratch=" + dir.path(), places});
  stopaftercheckpoints(0);
  const std::string checkpoint = folder + "/checkpoint";
  ASSERT_TRUE(std::filesystem::exists(checkpoint));
  {
    std::fstream file(checkpoint, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(5000);
    file.put('\x7f');
  }
  const Outcome resumed = runcommand({"--scratch=" + dir.path(), places});
  EXPECT_EQ(resumed.status, 0);
  EXPECT_TRUE(resumed.out == listing) << "the listing differs";
  EXPECT_EQ(resumed.err, "phi: the checkpoint in '" + folder + "' is not used: its checksum fails\n");
  EXPECT_EQ(dir.listing(), "");
}

// A whole checkpoint of this version and count, but of a stage the run does not keep (a schedule of
// another build), is not used either.
TEST(ScratchRun, ACheckpointOfNoStageOfTheRunIsNotUsed) {
  const std::string listing = runcommand({places}).out;
  const std::string version = runcommand({"--version"}).out.substr(4);
  const ScratchFolder dir;
  scratchfolder folder = openscratch(dir.path(), scratchname(100000));
  ASSERT_EQ(folder.failure, "");
  const std::vector<std::uint64_t> words(1234, 5);
  ASSERT_EQ(
      writecheckpoint(folder, {version.substr(0, version.size() - 1), 100000, 1234}, {{words.data(), words.size()}}),
      "");
  closescratch(folder);
  const Outcome resumed = runcommand({"--scratch=" + dir.path(), places});
  EXPECT_EQ(resumed.status, 0);
  EXPECT_TRUE(resumed.out == listing) << "the listing differs";
  EXPECT_EQ(resumed.err, "phi: the checkpoint in '" + folder.path + "' is not used: it holds no stage of this run\n");
  EXPECT_EQ(dir.listing(), "");
}

TEST(ScratchRun, AFolderWithoutTheRoomIsRefusedBeforeWork) {
  const ScratchFolder dir;
  const SmallDisk disk(dir.path());
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs could not be mounted here";
  const Outcome outcome = runcommand({"--scratch", dir.path(), "400000"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "phi: cannot use '" + dir.path() +
                             "' for scratch files: No space left on device (they need 345.1 kB, 262.1 kB free)\n");
  EXPECT_EQ(dir.listing(), "");
}

// Where the folder's file system lacks the room for products at points but has it for products by
// halves, those are taken; where it lacks both, the line names the lesser space. On 256 KiB, a
// square of 18,000 limbs in 1 MiB takes 432 kB of files at points and 216 kB by halves.
TEST(ScratchRun, ProductsGoByHalvesWhereTheRoomIsShort) {
  const ScratchFolder dir;
  const SmallDisk disk(dir.path());
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs could not be mounted here";
  const auto square = [] { return 8 * storedmulscratch(18000, 18000, true, minstoredmemory); };
  const std::uint64_t least = leaststoredbytes(square);
  ASSERT_GT(square(), std::uint64_t{256} << 10);
  ASSERT_LT(least, std::uint64_t{230} << 10);
  EXPECT_EQ(takestoredroom(dir.path(), 0, square), "");
  EXPECT_EQ(square(), least) << "products at points, on a disk without the room for them";
  const std::string failure = takestoredroom(dir.path(), 100000, square);
  EXPECT_NE(failure.find("(they need " + sizetext(100000 + least) + ", "), std::string::npos) << failure;
  EXPECT_EQ(takestoredroom(dir.path(), 0, [] { return std::uint64_t{1000}; }), "");
  EXPECT_GT(square(), least) << "products by halves, with the room for points";
}


// 256 KiB file system, the root of 230,000 places (97 kB) kept, then taken up.
TEST(ScratchRun, ARunTakenUpAgainNeedsRoomForOneCheckpointMore) {
  const EveryCheckpoint every;
  const ScratchFolder dir;
  const SmallDisk disk(dir.path());
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs could not be mounted here";
  stopaftercheckpoints(8);
  EXPECT_EQ(runcommand({"--scratch", dir.path(), "230000"}).status, 1);
  stopaftercheckpoints(0);
  const Outcome resumed = runcommand({"--scratch", dir.path(), "230000"});
  EXPECT_EQ(resumed.status, 0);
  EXPECT_EQ(resumed.err, "phi: going on from the checkpoint in '" + dir.path() + "/" + scratchname(230000) + "'\n");
  EXPECT_EQ(resumed.out.size(), 230003u);
  EXPECT_EQ(dir.listing(), "");
}

// A DIR that is empty, missing, a file or read-only: one line with the reason, status 1, nothing made.
TEST(ScratchRun, AFolderThatCannotBeUsedIsRefusedBeforeWork) {
  const ScratchFolder dir;
  std::ofstream(dir.path() + "/file") << "x";
  std::filesystem::create_directory(dir.path() + "/readonly");
  const bool readonly =
      ::mount("tmpfs", (dir.path() + "/readonly").c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  const struct {
    std::string dir, reason;
  } cases[] = {{"", "No such file or directory"},
               {dir.path() + "/missing", "No such file or directory"},
               {dir.path() + "/file", "Not a directory"},
               {dir.path() + "/readonly", "Read-only file system"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    if (c.reason == "Read-only file system" && !readonly) {
      ADD_FAILURE() << "a read-only tmpfs could not be mounted here";
      continue;
    }
    const Outcome outcome = runcommand({"--scratch=" + c.dir, "5"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "phi: cannot use '" + c.dir + "' for scratch files: " + c.reason + "\n");
  }
  if (readonly) ::umount2((dir.path() + "/readonly").c_str(), MNT_DETACH);
  EXPECT_EQ(dir.listing(), "file readonly");
}

// Past memory: with --scratch a count whose memory is past --memory is computed on numbers in
// scratch files, the same listing to standard output or a file, nothing left behind; a scratch
// file that fails, while the root is computed or while its listing is written, ends the run with
// one line and claims no listing.
TEST(ScratchRun, PastMemoryTheNumbersGoToScratchFiles) {
  // No checkpoints, whose number would follow the runs' speed: each run moves as many bytes.
  checkpointsevery(1e9);
  const struct restore { ~restore() { checkpointsevery(-1); } } restoring;
  const std::string listing = runcommand({"3000000"}).out;
  ASSERT_EQ(listing.size(), 3000003u);
  const ScratchFolder dir;
  const Outcome plain = runcommand({"--memory=18M", "--scratch", dir.path(), "3000000"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_TRUE(plain.out == listing);
  EXPECT_EQ(dir.listing(), "");
  const Outcome saved = runcommand({"--memory=18M", "--scratch", dir.path(), "-o", dir.path() + "/out", "3000000"});
  EXPECT_EQ(saved.status, 0);
  EXPECT_TRUE(dir.read("out") == listing);
  std::filesystem::remove(dir.path() + "/out");
  // Failing after a few megabytes (in Newton's stored steps), and after all but the last (in the
  // listing, read from the root's limbs: 1.3 MB).
  const std::uint64_t moved = scratchmoved().read + scratchmoved().written;
  runcommand({"--memory=18M", "--scratch", dir.path(), "-o", dir.path() + "/out", "3000000"});
  const std::uint64_t whole = scratchmoved().read + scratchmoved().written - moved;
  std::filesystem::remove(dir.path() + "/out");
  for (const std::uint64_t after : {std::uint64_t{4} << 20, whole - (std::uint64_t{1} << 20)}) {
    SCOPED_TRACE(after);
    for (const bool tofile : {false, true}) {
      std::vector<std::string> args{"--memory=18M", "--scratch", dir.path(), "3000000"};
      if (tofile) args.insert(args.begin(), {"-o", dir.path() + "/out"});
      failscratchafter(after);
      const Outcome failed = runcommand(args);
      failscratchafter(UINT64_MAX);
      EXPECT_EQ(failed.status, 1);
      const std::string in = " a scratch file in '" + dir.path() + "/" + scratchname(3000000) + "': ";
      EXPECT_TRUE(failed.err == "phi: cannot write" + in + "No space left on device\n" ||
                  failed.err == "phi: cannot read" + in + "Input/output error\n")
          << failed.err;
      EXPECT_LT(failed.out.size(), listing.size());
      EXPECT_EQ(dir.listing(), "") << (tofile ? "a failed save leaves no file" : "");
    }
  }
}

// Past memory, stopped after each checkpoint and run again: the same listing, said so in one line,
// nothing left after; a stored number whose checksum fails is not used, and the run starts again.
// At 3,000,000 places in 18M, three of Newton's steps are stored: eight checkpoints, within and
// after each but the last, within the last, the root before its check and two within the check.
TEST(ScratchRun, PastMemoryStoppedAfterEachCheckpointTheSameCommandGoesOn) {
  const EveryCheckpoint every;
  const std::string listing = runcommand({"3000000"}).out;
  const ScratchFolder dir;
  const std::string folder = dir.path() + "/" + scratchname(3000000);
  const std::vector<std::string> args{"--memory=18M", "--scratch=" + dir.path(), "3000000"};
  // The same command again: it goes on from the checkpoint, says so, and leaves nothing.
  const auto goeson = [&] {
    const Outcome resumed = runcommand(args);
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.err, "phi: going on from the checkpoint in '" + folder + "'\n");
    EXPECT_TRUE(resumed.out == listing);
    EXPECT_EQ(dir.listing(), "");
  };
  for (int stop = 1;; ++stop) {
    SCOPED_TRACE("stopped after checkpoint " + std::to_string(stop));
    stopaftercheckpoints(stop);
    const Outcome stopped = runcommand(args);
    stopaftercheckpoints(0);
    if (stopped.status == 0) {
      EXPECT_EQ(stop, 9);
      EXPECT_TRUE(stopped.out == listing);
      break;
    }
    ASSERT_EQ(stopped.err, "phi: stopped after a checkpoint, as a test asked\nphi: the checkpoint in '" + folder +
                               "' is kept: the same command goes on from it\n");
    goeson();
  }
  // A scratch file that fails in the listing, after the check (reading phi's last 1.2 MB): the
  // checkpoint within the check is kept, and the same command proves the root again from it.
  const std::uint64_t moved = scratchmoved().read + scratchmoved().written;
  runcommand(args);
  failscratchafter(scratchmoved().read + scratchmoved().written - moved - (std::uint64_t{1} << 20));
  const Outcome failed = runcommand(args);
  failscratchafter(UINT64_MAX);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "phi: cannot read a scratch file in '" + folder +
                            "': Input/output error\nphi: the checkpoint in '" + folder +
                            "' is kept: the same command goes on from it\n");
  goeson();
  stopaftercheckpoints(2);
  runcommand(args);
  stopaftercheckpoints(0);
  const std::vector<std::string> stored = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("stored-", 0) == 0) names.push_back(entry.path());
    }
    return names;
  }();
  ASSERT_EQ(stored.size(), 1u);
  {
    std::fstream file(stored[0], std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4000);
    file.put('\x7f');
  }
  const Outcome damaged = runcommand(args);
  EXPECT_EQ(damaged.status, 0);
  EXPECT_EQ(damaged.err, "phi: the checkpoint in '" + folder + "' is not used: its checksum fails\n");
  EXPECT_TRUE(damaged.out == listing);
  EXPECT_EQ(dir.listing(), "");
}

}  // namespace
