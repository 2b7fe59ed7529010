#include "frontends/storedcheck.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/root/rootdigits.h"
#include "engine/root/storedproof.h"
#include "engine/root/storedroot.h"
#include "frontends/listingfiles.h"
#include "frontends/scratchrun.h"
#include "system/output/quoting.h"
#include "system/saving/savesignals.h"
#include "system/scratch/checkpoints.h"
#include "system/scratch/scratchfolder.h"

namespace {

// The one line that names the first byte of the places (begin, len places) of fd that is not a
// digit, as the reading of a whole file names it; or "" where every byte is one, or fd cannot be
// read.
std::string firstnondigit(int fd, std::uint64_t begin, std::int64_t places) {
  std::vector<char> piece(std::size_t{1} << 24);
  for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(places); at += piece.size()) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), places - at));
    if (readat(fd, piece.data(), count, begin + at) != 0) return "";
    const auto found = std::find_if(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count),
                                    [](char c) { return c < '0' || c > '9'; });
    if (found == piece.begin() + static_cast<std::ptrdiff_t>(count)) continue;
    const std::uint64_t offset = begin + at + static_cast<std::uint64_t>(found - piece.begin());
    if (*found == '\n')
      return "byte " + std::to_string(offset) + " is a line break inside the listing, or after its end";
    return "byte " + std::to_string(offset) + " is " + bytename(*found) + ", where a digit belongs";
  }
  return "";
}

}  // namespace

std::uint64_t storedmemoryfor(std::uint64_t room) {
  assert(room >= leaststoredroom);
  return room - programbytes;
}

std::uint64_t storedcheckbytes(std::uint64_t size, std::uint64_t memory) {
  // The proof, and then, where it fails, phi to one place more, to seek where the file differs.
  const auto places = static_cast<std::int64_t>(std::min<std::uint64_t>(size, maxphiplaces - 1));
  const auto k = static_cast<std::size_t>((places + 1 + decdigits - 1) / decdigits);
  return std::max(storedproofbytes(places, memory), phistoredbytes(k, memory));
}

std::optional<int> checkpastmemory(int fd, std::uint64_t size, const std::string& shown, const std::string& dir,
                                   std::uint64_t memory, std::ostream& out, std::ostream& err) {
  const listingplaces listing = locatelisting(fd, size);
  if (!listing.found) return std::nullopt;
  scratchfolder folder = openscratch(dir, "phi-check-" + std::to_string(listing.places));
  std::string failure = folder.failure;
  if (failure.empty()) {
    failure = takestoredroom(dir, 0, [&listing, memory] { return storedcheckbytes(listing.places, memory); });
  }
  if (!failure.empty()) {
    removescratch(folder);
    err << "phi: " << failure << std::endl;
    return 1;
  }
  // An ending signal takes the folder: its numbers are in files without names, which go with the
  // process.
  alsodroponending(dropscratchonending);
  watchscratch(folder, false);
  storedproof proof = storedproof::unread;
  listingdifference difference;
  bool sought = false;  // whether phi itself was had, to seek where the file differs
  std::string fault;
  {
    const cleanuphandlers handlers;
    const storedwork work{folder.fd, folder.path, memory, {}};
    const std::uint64_t begin = listing.begin;
    try {
      proof = provephistored('1', listing.places, [fd, begin](std::uint64_t at, std::size_t count, char* digits) {
        return readat(fd, digits, count, begin + at) == 0 &&
               std::all_of(digits, digits + count, [](char c) { return c >= '0' && c <= '9'; });
      }, work);
      if (proof == storedproof::disproven) {
        // Where it differs: from phi's own listing to one place more, past memory too.
        rootoptions options;
        options.stored = &work;
        phidigits phi;
        computephi(listing.places + 1, phi, options);
        sought = phiholds(phi);
        if (sought) {
          difference = differencefrom(phi, [fd, begin](std::uint64_t at, std::size_t count, char* to) {
            return readat(fd, to, count, begin - 2 + at) == 0;
          });
        }
      }
    } catch (const scratchfault& caught) {
      fault = caught.what();
    }
  }
  unwatchscratch();
  removescratch(folder);
  if (!fault.empty()) {
    err << "phi: " << fault << std::endl;
    return 1;
  }
  if (proof == storedproof::proven) return provenverdict(out, shown, listing.places);
  if (proof == storedproof::disproven && difference.differs) return differsverdict(out, shown, difference);
  if (proof == storedproof::disproven && !sought) {
    out << shown << ": differs from phi; the place is not sought, as phi itself could not be proven" << std::endl;
    return 1;
  }
  if (proof == storedproof::disproven && !difference.read) {
    err << "phi: cannot read " << shown << " again: it changed, or a read failed" << std::endl;
    return 1;
  }
  if (proof == storedproof::disproven) {
    err << "phi: the proof of " << shown
        << " failed, yet its places are phi's: a fault of this machine or of this program" << std::endl;
    return 1;
  }
  const std::string problem = firstnondigit(fd, listing.begin, listing.places);
  if (problem.empty()) {
    err << "phi: cannot read " << shown << ": it changed, or a read failed" << std::endl;
  } else {
    out << shown << ": not a listing: " << problem << std::endl;
  }
  return 1;
}
