// The console's output stream: a buffer on a descriptor that remembers why a write failed.
#pragma once

#include <iosfwd>
#include <streambuf>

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
