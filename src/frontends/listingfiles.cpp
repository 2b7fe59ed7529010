/*
 * Takes a listing in bounded pieces: finds where it stands, where it first departs from phi, and
 * words the result. locatelisting settles the layout from the file's two ends alone, so a caller
 * can prove the places without holding the text. When a proof fails, differencefrom reads the
 * listing through a listingsource and passes the first mismatch to isrounded. The verdict
 * functions return the exit status that goes with their line.
 */
#include "frontends/listingfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "frontends/dialogue.h"
#include "system/output/quoting.h"

int readat(int fd, char* buffer, std::size_t count, std::uint64_t offset) {
  // pread may return fewer bytes than asked, so each turn goes on from done. It leaves the
  // descriptor's own position alone, which lets threads read different pieces of one fd at once.
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

std::string bytename(char c) {
  if (c == '\n') return "a line break";
  if (c == '\r') return "a carriage return";
  // A plain char may be signed: byte 0xe2 would then compare below 0x20 and give a negative index.
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7f) {
    const char digits[] = "0123456789abcdef";
    return std::string("byte 0x") + digits[u >> 4] + digits[u & 15];
  }
  return quoted(std::string(1, c));
}

listingplaces locatelisting(int fd, std::uint64_t size) {
  char head[4096];
  char tail[64];
  const auto headsize = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
  const auto tailsize = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof tail));
  if (readat(fd, head, headsize, 0) != 0 || readat(fd, tail, tailsize, size - tailsize) != 0) return {};
  std::uint64_t begin = 0;
  std::uint64_t last = size;
  if (headsize >= reportstart.size() && std::string_view(head, reportstart.size()) == reportstart) {
    // The listing's line is the fifth, the rule and a line break after it, and nothing else.
    const std::string rule = std::string(filerule) + "\n";
    for (int line = 1; line < 5; ++line) {
      const char* const brk = static_cast<const char*>(std::memchr(head + begin, '\n', headsize - begin));
      if (brk == nullptr) return {};
      begin = static_cast<std::uint64_t>(brk - head) + 1;
    }
    // The size test comes first, as it keeps the subtractions from tailsize from wrapping. The
    // byte before the rule must be the line break that ends the listing; last becomes its offset.
    if (tailsize < rule.size() + 1 || std::string_view(tail + tailsize - rule.size(), rule.size()) != rule ||
        tail[tailsize - rule.size() - 1] != '\n') {
      return {};
    }
    last = size - rule.size() - 1;
  } else if (tailsize > 0 && tail[tailsize - 1] == '\n') {
    last = size - 1;
  }
  // The first two tests keep the indexing inside head. The begin returned is past the point:
  // "1.6\n" has last 3 and gives begin 2, places 1.
  if (last < begin + 3 || begin + 2 > headsize || head[begin] != '1' || head[begin + 1] != '.') return {};
  return {true, begin + 2, static_cast<std::int64_t>(last - begin - 2)};
}

int provenverdict(std::ostream& out, const std::string& shown, std::int64_t places) {
  out << shown << ": phi to " << places << (places == 1 ? " place" : " places") << ", proven" << std::endl;
  return 0;
}

namespace {

// Whether the listing (length characters, from source) is phi rounded to its places, given phi's
// listing to one place more and the first offset at which the listing differs from it: the
// truncated listing plus one unit of its last place, where the place after it is 5 or more. Then
// that offset holds its digit plus one, and after it phi's places are all nines and the listing's
// all zeros.
bool isrounded(const phidigits& phi, const listingsource& listing, std::uint64_t length, std::uint64_t first) {
  // With 1.618033988750 against phi's 1.618033988749 and next 8, first is 12: 4 became 5, then 9
  // stands against 0. A 9 at first cannot go up by one without a carry further left.
  char next = '0';
  writephi(phi, length, 1, &next);
  char digit = '0';
  writephi(phi, first, 1, &digit);
  char theirs = '0';
  if (next < '5' || digit == '.' || digit == '9' || !listing(first, 1, &theirs) || theirs != digit + 1) return false;
  std::string piece(std::size_t{1} << 20, '\0');
  std::string given(piece.size(), '\0');
  for (std::uint64_t at = first + 1; at < length; at += piece.size()) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - at));
    writephi(phi, at, count, &piece[0]);
    if (!listing(at, count, &given[0])) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const bool point = piece[i] == '.' && given[i] == '.';
      if (!point && (piece[i] != '9' || given[i] != '0')) return false;
    }
  }
  return true;
}

}  // namespace

listingdifference differencefrom(const phidigits& phi, const listingsource& listing) {
  // phi holds one place more than the listing; that place is left out here and serves only
  // isrounded.
  const std::uint64_t length = philength(phi) - 1;
  std::string piece(std::size_t{1} << 20, '\0');
  std::string given(piece.size(), '\0');
  for (std::uint64_t at = 0; at < length; at += piece.size()) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - at));
    writephi(phi, at, count, &piece[0]);
    if (!listing(at, count, &given[0])) return {false, false, false, 0};
    // Bounded by count, since a short last piece leaves older characters behind it in both
    // buffers.
    const auto mismatch =
        std::mismatch(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count), given.begin());
    if (mismatch.first == piece.begin() + static_cast<std::ptrdiff_t>(count)) continue;
    const std::uint64_t offset = at + static_cast<std::uint64_t>(mismatch.first - piece.begin());
    return {true, isrounded(phi, listing, length, offset), true, offset};
  }
  return {};
}

int differsverdict(std::ostream& out, const std::string& shown, const listingdifference& difference) {
  // Place i is at offset i + 1. The offset is unsigned, so a difference at the first digit must be
  // dealt with before, as checklistingfile does.
  out << shown << ": differs from phi at place " << difference.offset - 1;
  if (difference.rounded) out << ": it is phi rounded rather than truncated";
  out << std::endl;
  return 1;
}
