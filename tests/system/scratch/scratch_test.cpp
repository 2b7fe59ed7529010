// A run's scratch folder and its checkpoints: made for its owner alone and locked, refused where it
// is not a folder of this user's alone, and checkpoints read back whole or not used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "system/scratch/checkpoints.h"
#include "system/scratch/scratchfiles.h"
#include "system/scratch/scratchfolder.h"
#include "test_support.h"

namespace {

TEST(Scratch, TheFolderIsTheRunsAloneAndLocked) {
  const ScratchFolder dir;
  scratchfolder folder = openscratch(dir.path(), "run");
  ASSERT_EQ(folder.failure, "");
  struct stat status {};
  ASSERT_EQ(::lstat((dir.path() + "/run").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // A second run of the same folder while the first holds it.
  scratchfolder second = openscratch(dir.path(), "run");
  EXPECT_EQ(second.failure, "cannot use '" + dir.path() + "/run' for scratch files: another run is using it");
  closescratch(folder);
  // Taken again once the first has let it go, then removed with its files.
  second = openscratch(dir.path(), "run");
  ASSERT_EQ(second.failure, "");
  std::ofstream(dir.path() + "/run/leftover") << "x";
  removescratch(second);
  EXPECT_EQ(dir.listing(), "");
}

// A name that is not a folder of this user's alone is never taken, nor followed; a DIR that is
// missing or not a folder is refused with its reason.
TEST(Scratch, WhatIsNotTheUsersOwnFolderIsRefused) {
  const ScratchFolder dir;
  const std::string base = dir.path() + "/";
  std::filesystem::create_directory(base + "target");
  ::symlink((base + "target").c_str(), (base + "link").c_str());
  std::ofstream(base + "file") << "x";
  std::filesystem::create_directory(base + "open");
  ::chmod((base + "open").c_str(), 0755);
  const struct {
    std::string dir, name, failure;
  } cases[] = {
      {dir.path(), "link", "cannot use '" + base + "link' for scratch files: it is not a folder"},
      {dir.path(), "file", "cannot use '" + base + "file' for scratch files: it is not a folder"},
      {dir.path(), "open", "cannot use '" + base + "open' for scratch files: it is not a folder of this user's alone"},
      {base + "missing", "run", "cannot use '" + base + "missing' for scratch files: No such file or directory"},
      {base + "file", "run", "cannot use '" + base + "file' for scratch files: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratchfolder folder = openscratch(c.dir, c.name);
    EXPECT_EQ(folder.failure, c.failure);
    EXPECT_EQ(folder.fd, -1);
  }
  EXPECT_EQ(dir.listing(), "file link open target");
  EXPECT_TRUE(std::filesystem::is_empty(base + "target"));
}

// A checkpoint comes back as it was written, its parts one after another; one with a byte changed, cut short, of
// another count or another version, or no checkpoint at all, is not used, and says why.
TEST(Scratch, CheckpointsComeBackWholeOrNotAtAll) {
  const ScratchFolder dir;
  scratchfolder folder = openscratch(dir.path(), "run");
  ASSERT_EQ(folder.failure, "");
  std::vector<std::uint64_t> words(100000);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = i * 0x9e3779b97f4a7c15ULL;
  const checkpointlabel label{"1.2.3", 1000, 77};
  // Read back in parts of other lengths than it was written in: the words are one run.
  const checkpointparts partsof = [](std::uint64_t stage) {
    return stage == 77 ? std::vector<std::size_t>{50000, 50000} : std::vector<std::size_t>{};
  };
  EXPECT_FALSE(readcheckpoint(folder, label, partsof).present);
  // In parts of lengths that are no multiple of a block, as a state's parts are.
  const std::vector<wordspan> parts = {{words.data(), 1}, {words.data() + 1, 33333}, {words.data() + 33334, 66666}};
  ASSERT_EQ(writecheckpoint(folder, label, parts), "");
  EXPECT_EQ(dir.listing(), "run");
  {
    const checkpointread read = readcheckpoint(folder, label, partsof);
    ASSERT_TRUE(read.present);
    ASSERT_EQ(read.unusable, "");
    EXPECT_EQ(read.stage, 77u);
    ASSERT_EQ(read.parts.size(), 2u);
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + 50000, read.parts[0].data()));
    EXPECT_TRUE(std::equal(words.begin() + 50000, words.end(), read.parts[1].data()));
  }
  const checkpointparts otherlengths = [](std::uint64_t) { return std::vector<std::size_t>{50000, 49999}; };
  EXPECT_EQ(readcheckpoint(folder, label, otherlengths).unusable, "it holds no stage of this run");
  EXPECT_EQ(
      readcheckpoint(folder, {"1.2.3", 1000, 0}, [](std::uint64_t) { return std::vector<std::size_t>{}; }).unusable,
      "it holds no stage of this run");
  EXPECT_EQ(readcheckpoint(folder, {"1.2.3", 1001, 0}, partsof).unusable, "it belongs to another count, 1000 places");
  EXPECT_EQ(readcheckpoint(folder, {"1.2.4", 1000, 0}, partsof).unusable, "it was written by phi 1.2.3, not 1.2.4");
  const std::string path = dir.path() + "/run/checkpoint";
  const auto size = std::filesystem::file_size(path);
  for (const std::uintmax_t at : {size - 1, size / 2}) {
    const int fd = ::open(path.c_str(), O_RDWR);
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(at)), 1);
    byte = static_cast<char>(byte ^ 1);
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
    ::close(fd);
    EXPECT_EQ(readcheckpoint(folder, label, partsof).unusable, "its checksum fails") << "byte " << at;
    ASSERT_EQ(writecheckpoint(folder, label, {{words.data(), words.size()}}), "");
  }
  std::filesystem::resize_file(path, size - 8);
  EXPECT_EQ(readcheckpoint(folder, label, partsof).unusable, "it is cut short");
  std::ofstream(path, std::ios::trunc) << "not one";
  EXPECT_EQ(readcheckpoint(folder, label, partsof).unusable, "it is no checkpoint of phi's");
  removescratch(folder);
}

// On a full file system a checkpoint is not written, its partial file is gone, and the one before
// stays whole.
TEST(Scratch, ACheckpointThatDoesNotFitLeavesTheOneBefore) {
  const ScratchFolder dir;
  const SmallDisk disk(dir.path());
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs could not be mounted here";
  scratchfolder folder = openscratch(dir.path(), "run");
  ASSERT_EQ(folder.failure, "");
  const std::vector<std::uint64_t> small(1000, 7);
  const std::vector<std::uint64_t> large(std::size_t{1} << 16, 9);  // 512 KiB
  const checkpointlabel label{"1", 5, 1};
  ASSERT_EQ(writecheckpoint(folder, label, {{small.data(), small.size()}}), "");
  EXPECT_EQ(writecheckpoint(folder, label, {{large.data(), large.size()}}), "No space left on device");
  EXPECT_EQ(dir.listing(), "run");
  EXPECT_TRUE(scratchholds(folder, "checkpoint") && !scratchholds(folder, "checkpoint.partial"));
  const checkpointread read =
      readcheckpoint(folder, label, [](std::uint64_t) { return std::vector<std::size_t>{1000}; });
  ASSERT_EQ(read.unusable, "");
  ASSERT_EQ(read.parts.size(), 1u);
  EXPECT_EQ(read.parts[0][999], 7u);
  removescratch(folder);
}

// A computation's scratch files have no names, so that nothing is left of them; what they hold
// comes back as written, and a write the disk has no room for is told, not lost.
TEST(Scratch, NumbersInFilesWithoutNames) {
  const ScratchFolder dir;
  const SmallDisk disk(dir.path());
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs could not be mounted here";
  scratchfolder folder = openscratch(dir.path(), "run");
  ASSERT_EQ(folder.failure, "");
  const std::vector<std::uint64_t> words(std::size_t{1} << 13, 7);  // 64 KiB
  scratchfile file(folder.fd, folder.path);
  file.write(8, words.data(), 8 * words.size());
  std::vector<std::uint64_t> back(words.size() + 1, 0);
  file.read(0, back.data(), 8 * back.size());
  EXPECT_EQ(back[0], 0u);
  EXPECT_EQ(back[words.size()], 7u);
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path() + "/run")->path().filename(), "lock");
  const std::vector<std::uint64_t> large(std::size_t{1} << 16, 9);  // 512 KiB
  try {
    file.write(0, large.data(), 8 * large.size());
    ADD_FAILURE() << "a write past the disk's room was taken";
  } catch (const scratchfault& fault) {
    EXPECT_EQ(std::string(fault.what()),
              "cannot write a scratch file in '" + folder.path + "': No space left on device");
  }
  std::vector<std::uint64_t> beyond(8);
  EXPECT_THROW(file.read(std::uint64_t{1} << 30, beyond.data(), 64), scratchfault);
  removescratch(folder);
  EXPECT_EQ(dir.listing(), "");
}

// Transfers at any offset and of any length, within a block, across blocks and across the
// buffer of direct transfers, read back as a copy in memory holds them.
TEST(Scratch, TransfersAtAnyOffsetKeepWhatIsAround) {
  const ScratchFolder dir;
  scratchfolder folder = openscratch(dir.path(), "run");
  ASSERT_EQ(folder.failure, "");
  scratchfile file(folder.fd, folder.path);
  std::mt19937_64 random(5);
  std::vector<char> shadow(bouncebytes + 3 * 4096 + 100, 0);
  file.write(0, shadow.data(), shadow.size());
  const struct {
    std::size_t offset, count;
  } cases[] = {{0, 1}, {4095, 2}, {4097, 4094}, {100, 3 * 4096}, {8191, bouncebytes + 7}, {0, shadow.size()},
               {shadow.size() - 1, 1}, {12345, 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.count));
    std::vector<char> bytes(c.count);
    for (char& b : bytes) b = static_cast<char>(random());
    file.write(c.offset, bytes.data(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), shadow.begin() + static_cast<std::ptrdiff_t>(c.offset));
    std::vector<char> back(shadow.size());
    file.read(0, back.data(), back.size());
    ASSERT_TRUE(back == shadow);
    std::vector<char> part(c.count + 2);
    const std::size_t from = c.offset > 0 ? c.offset - 1 : 0;
    const std::size_t length = std::min(part.size(), shadow.size() - from);
    file.read(from, part.data(), length);
    ASSERT_TRUE(std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(length),
                           shadow.begin() + static_cast<std::ptrdiff_t>(from)));
  }
  removescratch(folder);
}

// A checksum taken again with no write between is the one before, the file not read again, and so
// is one its writer told; after a write, or of another count of words, it is the file's as it then
// is, as a file written so has it.
TEST(Scratch, AChecksumIsReadAgainOnlyAfterAChange) {
  const ScratchFolder dir;
  scratchfolder folder = openscratch(dir.path(), "run");
  ASSERT_EQ(folder.failure, "");
  std::vector<std::uint64_t> words(1000);
  std::iota(words.begin(), words.end(), 1);
  scratchfile file(folder.fd, folder.path);
  file.write(0, words.data(), 8 * words.size());
  const std::uint64_t first = file.checksum(words.size());
  const std::uint64_t read = scratchmoved().read;
  EXPECT_EQ(file.checksum(words.size()), first);
  EXPECT_EQ(scratchmoved().read, read);
  const auto fresh = [&](std::size_t count) {
    scratchfile copy(folder.fd, folder.path);
    copy.write(0, words.data(), 8 * count);
    return copy.checksum(count);
  };
  words[999] = 0;
  file.write(8 * 999, &words[999], 8);
  EXPECT_NE(file.checksum(words.size()), first);
  EXPECT_EQ(file.checksum(words.size()), fresh(words.size()));
  EXPECT_EQ(file.checksum(999), fresh(999));
  // The sum of the words as their writer took them, in pieces of any length, is the file's.
  wordsum sum;
  for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{503}}) {
    sum.take(words.data() + at, (at == 0 ? 3 : at == 3 ? 500 : words.size() - at));
  }
  EXPECT_EQ(sum.value(), fresh(words.size()));
  words[0] = 5;
  file.write(0, words.data(), 8);
  file.summed(sum);
  const std::uint64_t before = scratchmoved().read;
  EXPECT_EQ(file.checksum(words.size()), sum.value());
  EXPECT_EQ(scratchmoved().read, before);
  file.write(0, words.data(), 8);
  EXPECT_EQ(file.checksum(words.size()), fresh(words.size()));
  removescratch(folder);
}

}  // namespace
