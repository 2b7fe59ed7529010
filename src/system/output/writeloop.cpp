/*
 * Sends text to a descriptor and returns failures as errno values: writesource hands writeall one
 * piece at a time and stops at the first error.
 */
#include "system/output/writeloop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

int writeall(int fd, std::string_view data, std::atomic<std::uint64_t>* written) {
  // Large writes go in pieces so that a progress display can follow them.
  constexpr std::size_t piece = std::size_t{1} << 24;
  std::size_t done = 0;
  while (done < data.size()) {
    // With no short writes, 20 MiB goes as 16 MiB, then 4 MiB.
    const ssize_t count = ::write(fd, data.data() + done, std::min(piece, data.size() - done));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(count);
    if (written != nullptr) *written += static_cast<std::uint64_t>(count);
  }
  return 0;
}

int writesource(int fd, const textsource& text, std::atomic<std::uint64_t>* written) {
  int error = 0;
  const bool whole =
      eachtextpiece(text, [&](std::string_view piece) { return (error = writeall(fd, piece, written)) == 0; });
  // An early stop with error still 0 means no write failed: the text broke.
  return whole || error != 0 ? error : EIO;
}
