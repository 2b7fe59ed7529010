/*
 * Builds the help text and works out how long a listing is in bytes. The option descriptions are
 * fixed text, while the largest count and the table of needs are computed on each call. The table
 * takes its memory figures from phipeakbytes and its file sizes from listingbytes, which the
 * command line also uses to accept or refuse a run, so the help agrees with those checks.
 */
#include "frontends/commandhelp.h"

#include "engine/root/rootdigits.h"
#include "frontends/commandline.h"
#include "frontends/scratchrun.h"
#include "system/output/quoting.h"

std::uint64_t listingbytes(std::int64_t places, std::int64_t from) {
  // The digits after the point come with a first digit, a point and a line break, 3 bytes more;
  // with no places there is no point, so 2 bytes remain.
  const auto whole = static_cast<std::uint64_t>(places) + (places > 0 ? 3 : 2);
  // Starting at place from drops the from + 1 bytes before it: for 10 places from place 3, 13 - 3
  // - 1 = 9 bytes, eight digits and the line break. from must not exceed places, as a much larger
  // one would wrap the unsigned result.
  return from == 0 ? whole : whole - static_cast<std::uint64_t>(from) - 1;
}

namespace {

// The lines of --help's table of what a count needs: places, memory, room for FILE, and room in
// DIR for --scratch.
std::string needstable() {
  std::string table = "      places     memory     FILE       DIR\n";
  std::int64_t places = 10000000;
  // The names are labels alone; places starts at 10^7 and is multiplied by ten at the end of each
  // pass, so a changed list needs a matching start and step.
  for (const char* name : {"10^7", "10^8", "10^9", "10^10"}) {
    std::string line = "      " + std::string(name);
    // Pads to column 17, where the header has "memory"; 28 and 39 below match "FILE" and "DIR".
    // resize also cuts a longer cell, so the header and these widths must change together.
    line.resize(17, ' ');
    line += sizetext(phipeakbytes(places));
    line.resize(28, ' ');
    line += sizetext(listingbytes(places, 0));
    line.resize(39, ' ');
    table += line + sizetext(scratchbytes(places)) + "\n";
    places *= 10;
  }
  return table;
}

}  // namespace

std::string helptext() {
  // The + around to_string and needstable splits the literals into runs that join into one
  // std::string. The table's rows end in their own line breaks, and the text just before it, "In
  // memory, about:", introduces it, so the two must stay adjacent.
  return "Usage: phi\n"
         "  or:  phi [-o FILE] [-T N] [--memory=SIZE] [--scratch=DIR] [--from=P] PLACES\n"
         "  or:  phi [-T N] [--memory=SIZE] [--scratch=DIR] --check=FILE\n"
         "  or:  phi --help | --version\n"
         "Print the golden ratio (1 + sqrt(5)) / 2 truncated, never rounded, to PLACES\n"
         "decimal places. With no arguments, phi is the interactive calculator.\n"
         "\n"
         "PLACES is a whole number from 0 to " + std::to_string(maxplaces) + ", in decimal digits.\n"
         "Standard output gets the digits (a point after the first when places follow)\n"
         "and a line break, nothing else.\n"
         "\n"
         "  -o, --output=FILE  write the digits to FILE instead, replacing it whole or,\n"
         "                     on failure, leaving it as it was; a FILE that cannot be\n"
         "                     saved is reported before the digits are computed\n"
         "      --from=P       write only places P to PLACES and the line break\n"
         "  -c, --check=FILE   prove whether FILE (- for standard input) holds phi\n"
         "                     truncated to its length, or say where it differs\n"
         "  -T, --threads=N    compute on N threads (0, the default: one for each\n"
         "                     processor phi may use, as taskset, a container's cpuset\n"
         "                     and its CPU quota allow)\n"
         "      --memory=SIZE  take at most SIZE bytes of memory (512M, 8G, 1.5T: K, M,\n"
         "                     G, T, P, E for powers of 1024); a count or FILE that\n"
         "                     needs more is refused, or taken past memory\n"
         "      --scratch=DIR  keep checkpoints in a folder of the run's own in DIR, so\n"
         "                     that the same command goes on from the last one after an\n"
         "                     interruption; the folder goes once the digits are written.\n"
         "                     A count, or a FILE to check, that needs more memory than\n"
         "                     the process can have is taken past memory, its long\n"
         "                     numbers in scratch files there\n"
         "      --help         display this help and exit\n"
         "      --version      output version information and exit\n"
         "\n"
         "Before computing, phi refuses a count that needs more memory than the process\n"
         "can have (the least of physical memory, ulimit -v, a container's limit and\n"
         "--memory) and no --scratch, naming the scratch space that would take it, or a\n"
         "FILE or DIR whose file system has no room for the listing, the checkpoints or\n"
         "the numbers past memory. In memory, about:\n" +
         needstable() +
         "\n"
         "A FILE that names an open descriptor (/dev/stdout, /dev/fd/N) is written\n"
         "through it. A writable FILE that cannot be replaced (its folder takes no new\n"
         "files, or is sticky and FILE another's) is written in place, locked against\n"
         "other saves, and an interrupt takes effect only once it is written whole.\n"
         "\n"
         "Exit status: 0 if the digits were written or FILE proven, 1 if writing or\n"
         "saving them failed, the count or FILE needs more memory than the process can\n"
         "have, or FILE is not phi truncated or cannot be read, 2 for a usage error.\n";
}
