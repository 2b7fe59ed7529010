// Writing out: a file replaced whole or left as it was, and an output stream on a descriptor that
// remembers why a write failed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>

// Writes all of data to fd, resuming after short writes and interruptions, adding each chunk's
// length to written when given; returns 0 or the errno of the failed write.
int writeall(int fd, std::string_view data, std::atomic<std::uint64_t>* written = nullptr);

// Text of size bytes, held whole or made piece by piece: fill(offset, count, buffer) writes bytes
// [offset, offset + count) into buffer, for any range, in any order and as often as asked.
struct textsource {
  std::uint64_t size = 0;
  std::function<void(std::uint64_t offset, std::size_t count, char* buffer)> fill;
  const char* whole = nullptr;  // the text itself, when it is held whole
};

// The source of text held whole; text must outlive it.
textsource wholetext(std::string_view text);

// Hands text to take in order, whole when it is held whole, otherwise made a mebibyte at a time
// (pieces that stay in the second-level cache between being made and being taken); stops early
// when take returns false, and returns whether it did not.
bool eachpiece(const textsource& text, const std::function<bool(std::string_view piece)>& take);

// Writes all of text to fd as writeall does, piece by piece (eachpiece); 0 or the errno of the
// failed write.
int writesource(int fd, const textsource& text, std::atomic<std::uint64_t>* written = nullptr);

// Saves text as the file at path: a symbolic link is followed to the file it names; that file is
// written as a temporary file in its folder, synced, given the earlier file's permission bits (never
// setuid, setgid or sticky) and, where the process may, its owner and group, then renamed over it,
// and the folder synced. Where the folder takes no new files, or refuses the rename (a sticky
// folder), but the file exists and is writable, the file is written in place: its space is reserved
// first, so that a full disk leaves it as it was, and it is cut to length once written. A device,
// pipe or socket is written as it is; a name that stands for an open descriptor (/dev/stdout,
// /dev/fd/N) is written through that descriptor. A signal that would end the process during the
// save removes the temporary file and then ends the process by the same signal. Returns "" or the
// reason of the failure, with no temporary file left and, unless a write in place failed part way
// (an I/O error, not a full disk), the earlier file as it was.
std::string savefile(const std::string& path, const textsource& text, std::atomic<std::uint64_t>* written = nullptr);

// The same for text held whole.
std::string savefile(const std::string& path, std::string_view text, std::atomic<std::uint64_t>* written = nullptr);

// "" when a save to path could go ahead as far as can be told before the text exists (its folder
// exists and is a folder, the target is no folder, and the file or, for a new one, its folder may
// be written); otherwise the reason it would fail, as savefile gives it.
std::string checksavetarget(const std::string& path);

// Ends the process because memory ran out: removes the temporary file of a save in progress, writes
// "phi: out of memory" to standard error once, whichever threads get here, and exits with status 1.
// For std::set_new_handler and any allocation that fails.
[[noreturn]] void outofmemory();

// The one-line message of a failed save of path: "phi: cannot save 'PATH': REASON", with a NUL
// byte in the path shown as \0.
std::string savefailure(const std::string& path, const std::string& reason);

// Called, when set, once the temporary file is written and before it is synced: lets a test hold a
// save open or interrupt it.
extern void (*savefile_testhook)();

// A stream buffer that writes to a descriptor. After the first failed write it drops all output and
// keeps that write's errno; the stream then goes bad at its next flush.
class fdoutbuf : public std::streambuf {
 public:
  explicit fdoutbuf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~fdoutbuf() override { sync(); }
  fdoutbuf(const fdoutbuf&) = delete;
  fdoutbuf& operator=(const fdoutbuf&) = delete;
  // 0, or the errno of the first write that failed.
  int error() const { return error_; }
  // When the descriptor is a pipe that holds less, asks the system to let it hold a mebibyte (as far
  // as it allows; nothing on failure), so that long output crosses in few large reads rather than
  // one per 64 KiB, each waking the reader.
  void widenpipe();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes out what is buffered; false once any write has failed.
  bool drain();

  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

// Flushes out; when any write to it failed, writes "phi: write error: REASON" to err and returns
// false. The reason is its fdoutbuf's errno, or EIO for any other buffer.
bool flushout(std::ostream& out, std::ostream& err);
