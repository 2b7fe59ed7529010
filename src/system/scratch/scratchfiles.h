// Files of a scratch folder that hold a computation's numbers while they do not fit in memory:
// unnamed where the file system can make them so (O_TMPFILE), so that no ending of the process,
// kill -9 included, leaves them behind; read and written in long runs, directly (O_DIRECT) where
// the file system takes it, or else with their pages dropped from the page cache once written and
// read, so that the cache neither holds the memory the run was denied nor makes the run look
// faster than its disk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// The buffer each thread that reads or writes scratch files takes for direct transfers, beside
// the memory of the work: 4 MiB, transfers long enough that the disk runs at about its speed.
constexpr std::size_t bouncebytes = std::size_t{4} << 20;

// A failed read or write of a scratch file, or one that could not be made: what() is the whole
// message line, "cannot write a scratch file in 'DIR': REASON".
struct scratchfault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bytes read from and written to scratch files since the process began (for the benchmarks).
struct scratchtraffic {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};
scratchtraffic scratchmoved();

// The bytes the live scratch files of this process reach, each to its last byte written, and the
// most they reached at once since resetscratchpeak (for tests of the scratch models).
struct scratchextent {
  std::uint64_t now = 0;
  std::uint64_t peak = 0;
};
scratchextent scratchheld();
void resetscratchpeak();

// Makes every read and write of a scratch file fail once bytes more have been moved (a write with
// ENOSPC, a read with EIO), from now on; UINT64_MAX: none fails. For tests.
void failscratchafter(std::uint64_t bytes);

// The checksum of words taken in order, as scratchfile::checksum takes it of a file's first words:
// four lanes of h := h m + w modulo 2^64, m odd, word i in lane i mod 4, joined with the count.
class wordsum {
 public:
  // Takes n words more.
  void take(const std::uint64_t* words, std::size_t n);
  std::uint64_t words() const { return count_; }
  std::uint64_t value() const;

 private:
  std::uint64_t lanes_[4] = {1, 2, 3, 4};
  std::uint64_t count_ = 0;
};

class scratchfile {
 public:
  // A new, empty file in the folder open as folder, at path for messages; throws scratchfault.
  scratchfile(int folder, const std::string& path);

  // The file name of the folder, kept there before (keepas); throws scratchfault.
  scratchfile(int folder, const std::string& path, const std::string& name);
  ~scratchfile();
  scratchfile(const scratchfile&) = delete;
  scratchfile& operator=(const scratchfile&) = delete;

  // to := bytes [offset, offset + count) as written last; throws scratchfault.
  void read(std::uint64_t offset, void* to, std::size_t count);

  // bytes [offset, offset + count) := from, on the disk when it returns; throws scratchfault.
  void write(std::uint64_t offset, const void* from, std::size_t count);

  // Gives the file the name in folder (replacing a file of that name), synced first, so that it
  // outlives the process: a checkpoint's; throws scratchfault.
  void keepas(int folder, const std::string& name);

  // Cuts the file to its first bytes bytes (to the block that holds the last), the space past
  // them given back; throws scratchfault.
  void cut(std::uint64_t bytes);

  // The file's bytes, and a checksum of its first words words (any one changed changes it): read
  // from the file, but for a second call for as many words with no write or cut between, or one
  // for the words of sum (see summed).
  std::uint64_t size();
  std::uint64_t checksum(std::uint64_t words);

  // Tells the file that its first sum.words() words are those sum took, as its writer wrote them
  // last: checksum takes sum's value for them until the next write or cut.
  void summed(const wordsum& sum);

 private:
  // read and write by direct transfers of whole blocks.
  void readdirect(std::uint64_t offset, char* to, std::size_t count);
  void writedirect(std::uint64_t offset, const char* from, std::size_t count);

  // extent_ := at least end, counted in scratchheld.
  void reach(std::uint64_t end);

  int fd_ = -1;
  std::uint64_t extent_ = 0;  // the end of the last byte written
  std::atomic<std::uint64_t> changes_{0};  // the writes and cuts begun so far
  // The last checksum taken: of words words, when changes_ was changes.
  struct taken {
    std::uint64_t words = 0;
    std::uint64_t changes = 0;
    std::uint64_t sum = 0;
    bool held = false;
  } checked_;
  bool direct_ = false;  // the transfers bypass the page cache (O_DIRECT)
  std::string path_;
};
