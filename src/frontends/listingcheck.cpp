#include "frontends/listingcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/numbers/decimal.h"
#include "engine/root/rootdigits.h"
#include "frontends/dialogue.h"
#include "frontends/listingfiles.h"
#include "frontends/scratchrun.h"
#include "frontends/storedcheck.h"
#include "system/memory/bigblocks.h"
#include "system/memory/machinememory.h"
#include "system/output/quoting.h"
#include "system/running/threads.h"

namespace {

// All of fd into text: a file of known size in pieces on the threads, anything else in turn; 0 or
// errno.
int readall(int fd, std::string& text) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const auto size = static_cast<std::size_t>(status.st_size);
    text.resize(size);
    const std::size_t pieces = sharedpieces(size, std::size_t{1} << 22);
    std::atomic<int> failure{0};
    parallelfor(pieces, [&](std::size_t i) {
      const piecerange piece = pieceof(size, pieces, i);
      if (const int error = readat(fd, &text[piece.first], piece.size, piece.first)) failure = error;
    });
    return failure.load();
  }
  for (;;) {
    const std::size_t at = text.size();
    text.resize(std::max(text.capacity(), at + (std::size_t{1} << 16)));
    const ssize_t got = ::read(fd, &text[at], text.size() - at);
    text.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) return 0;
    if (got < 0 && errno != EINTR) return errno;
  }
}

// Where the listing stands in text, [begin, end), or why text holds none: the byte offset and what
// is wrong there.
struct listingspan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string problem;  // empty for a listing
};

listingspan findlisting(const std::string& text) {
  listingspan span;
  const auto fail = [&span](std::size_t at, const std::string& what) {
    span.problem = "byte " + std::to_string(at) + " " + what;
    return span;
  };
  if (text.empty()) {
    span.problem = "it is empty";
    return span;
  }
  std::size_t begin = 0;
  std::size_t last = text.size();  // where the listing's line ends, its line break excluded
  if (text.compare(0, reportstart.size(), reportstart) == 0) {
    // The fifth line, the sixth after it and nothing else.
    for (int line = 1; line < 5; ++line) {
      const std::size_t brk = text.find('\n', begin);
      if (brk == std::string::npos) return fail(text.size(), "is the end of the file, where the result file's listing belongs");
      begin = brk + 1;
    }
    const std::size_t brk = text.find('\n', begin);
    if (brk == std::string::npos) return fail(text.size(), "is the end of the file, where the listing's line break belongs");
    last = brk;
    const std::size_t rule = text.find('\n', brk + 1);
    if (rule == std::string::npos || rule + 1 != text.size()) {
      return fail(rule == std::string::npos ? text.size() : rule + 1, "follows the result file's last line");
    }
  } else if (text.back() == '\n') {
    last = text.size() - 1;
  }
  span.begin = begin;
  span.end = last;
  // The first byte of the places that is not a digit, found in pieces on the threads; the bytes
  // before the places, and that one, are then read in turn below.
  std::size_t scanned = last;
  if (last > begin + 2) {
    const std::size_t count = last - begin - 2;
    const std::size_t pieces = sharedpieces(count, std::size_t{1} << 20);
    std::vector<std::size_t> firsts(pieces, last);
    parallelfor(pieces, [&](std::size_t i) {
      const piecerange piece = pieceof(count, pieces, i);
      const char* const from = text.data() + begin + 2 + piece.first;
      const char* const found = std::find_if(from, from + piece.size, [](char c) { return c < '0' || c > '9'; });
      if (found != from + piece.size) firsts[i] = static_cast<std::size_t>(found - text.data());
    });
    scanned = *std::min_element(firsts.begin(), firsts.end());
  }
  for (std::size_t i = begin; i < last; i = i < begin + 2 ? i + 1 : std::max(i + 1, scanned)) {
    const char c = text[i];
    if (i == begin + 1) {
      if (c != '.') return fail(i, "is " + bytename(c) + ", where the point belongs");
      continue;
    }
    if (c >= '0' && c <= '9') continue;
    if (c == '\n') return fail(i, "is a line break inside the listing, or after its end");
    return fail(i, "is " + bytename(c) + ", where a digit belongs");
  }
  if (last == begin) return fail(begin, "is the end of the listing, where its first digit belongs");
  if (last == begin + 2) return fail(last, "is the end of the listing: no places follow the point");
  return span;
}

// The outcome of a proof made from a file a piece at a time, never holding its text.
enum class streamed { proven, disproven, undecided };

// Proves whether the regular file fd (of size bytes) holds phi truncated, reading it in pieces on
// the threads straight into limbs: where the file is plainly a listing, or the dialogue's result
// file, as its first and last bytes show (places at least 1, the digit 1 and the point first). A
// file whose places hold other bytes, or that the first and last bytes do not settle, is left
// undecided, for the reading of its whole text to name what it is; places, when decided.
streamed streamproof(int fd, std::uint64_t size, std::int64_t& places) {
  const listingplaces listing = locatelisting(fd, size);
  if (!listing.found) return streamed::undecided;
  places = listing.places;
  const std::uint64_t begin = listing.begin;
  bigblock<declimb> r = philimbs('1', places, [fd, begin](std::uint64_t at, std::size_t count, char* digits) {
    return readat(fd, digits, count, begin + at) == 0 &&
           std::all_of(digits, digits + count, [](char c) { return c >= '0' && c <= '9'; });
  });
  if (r.size() == 0) return streamed::undecided;
  return provephilimbs(r, places) ? streamed::proven : streamed::disproven;
}

// text := the whole file name ("-": standard input); 0 or errno.
int readfile(const std::string& name, std::string& text) {
  const int fd = name == "-" ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  const int error = fd < 0 ? errno : readall(fd, text);
  if (name != "-" && fd >= 0) ::close(fd);
  return error;
}

// How a refusal for memory goes on: the scratch space --scratch would take instead, that it would
// not fit either, or nothing (it was given, or the file is read whole).
struct scratchclause {
  bool named = false;
  std::uint64_t bytes = 0;  // 0 where room is below leaststoredroom
};

// Whether the memory a check needs is more than room, what the process can have; if so, says so
// on err, with the clause where it is named.
bool refusedformemory(std::ostream& err, const std::string& shown, std::uint64_t needed, const memoryroom& room,
                      scratchclause clause = {}) {
  if (needed <= room.bytes) return false;
  err << "phi: checking " << shown << " needs about " << sizetext(needed) << " of memory; this process can have "
      << sizetext(room.bytes) << " (" << room.limitedby << ")";
  if (clause.named && clause.bytes != 0) {
    err << "; --scratch=DIR proves it with about " << sizetext(clause.bytes) << " of scratch space";
  } else if (clause.named) {
    err << "; with --scratch=DIR too, which takes " << sizetext(leaststoredroom) << " at the least";
  }
  err << std::endl;
  return true;
}


}  // namespace

int checklistingfile(const std::string& name, std::ostream& out, std::ostream& err, const std::string* scratch) {
  const std::string shown = name == "-" ? "standard input" : quoted(name);
  // A regular file is proven a piece at a time, where it plainly is a listing; the rest, and a
  // file not proven, are read whole, and a file too large to be read whole beside a computation of
  // as many places is refused before it is read.
  // The pool's threads, and with a scratch folder the transfers beside the products in memory.
  const memoryroom room = memoryfor(threadsinuse() + (scratch != nullptr ? 1 : 0));
  bool disproven = false;
  if (name != "-") {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      std::int64_t places = 0;
      const auto size = static_cast<std::uint64_t>(status.st_size);
      const std::uint64_t computation = phipeakbytes(std::min<std::int64_t>(status.st_size, maxphiplaces));
      const bool storable = room.bytes >= leaststoredroom;
      const std::uint64_t memory = storable ? storedmemoryfor(room.bytes) : 0;
      if (computation > room.bytes && scratch != nullptr && storable) {
        const std::optional<int> status = checkpastmemory(fd, size, shown, *scratch, memory, out, err);
        if (status) {
          ::close(fd);
          return *status;
        }
      }
      const streamed outcome = computation > room.bytes ? streamed::undecided : streamproof(fd, size, places);
      ::close(fd);
      if (outcome == streamed::proven) return provenverdict(out, shown, places);
      disproven = outcome == streamed::disproven;
      const std::uint64_t stored =
          storable ? leaststoredbytes([size, memory] { return storedcheckbytes(size, memory); }) : 0;
      const scratchclause clause{scratch == nullptr || !storable, stored};
      if (refusedformemory(err, shown, computation + size, room, clause)) return 1;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  std::string text;
  if (const int error = readfile(name, text)) {
    err << "phi: cannot read " << shown << ": " << std::strerror(error) << std::endl;
    return 1;
  }
  const listingspan span = findlisting(text);
  if (!span.problem.empty()) {
    out << shown << ": not a listing: " << span.problem << std::endl;
    return 1;
  }
  const char* const listing = text.data() + span.begin;
  const auto places = static_cast<std::int64_t>(span.end - span.begin >= 2 ? span.end - span.begin - 2 : 0);
  if (listing[0] != '1') {
    out << shown << ": differs from phi at its first digit" << std::endl;
    return 1;
  }
  if (places == 0) return provenverdict(out, shown, places);
  // The memory a computation of phi to as many places takes, which the search for the first place
  // that differs may need, beside the file's text.
  if (refusedformemory(err, shown, phipeakbytes(places) + text.size(), room)) return 1;
  if (!disproven) {
    bigblock<declimb> r = philimbs(listing[0], places, [listing](std::uint64_t at, std::size_t count, char* digits) {
      std::memcpy(digits, listing + 2 + at, count);
      return true;
    });
    // The text of a file goes while the proof runs, and is read again should it fail.
    if (name != "-") std::string().swap(text);
    if (provephilimbs(r, places)) return provenverdict(out, shown, places);
  }
  if (text.empty()) {
    const int error = readfile(name, text);
    if (error != 0 || findlisting(text).end != span.end) {
      err << "phi: cannot read " << shown << " again: " << (error != 0 ? std::strerror(error) : "it changed") << std::endl;
      return 1;
    }
  }
  const char* const again = text.data() + span.begin;
  // Not proven: the first place that differs from phi's own listing, proven or exact, to one place
  // more, which tells whether the file is phi rounded.
  phidigits phi;
  if (computephi(places + 1, phi) == rootoutcome::failed) err << checkfailednotice << std::endl;
  const listingdifference difference =
      differencefrom(phi, [again](std::uint64_t at, std::size_t count, char* to) {
        std::memcpy(to, again + at, count);
        return true;
      });
  if (difference.differs) return differsverdict(out, shown, difference);
  err << "phi: the proof of " << shown << " failed, yet its places are phi's: a fault of this machine or of this program"
      << std::endl;
  return 1;
}
