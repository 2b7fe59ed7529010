#include "system/output/consoleout.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string_view>

#include "system/output/writeloop.h"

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
