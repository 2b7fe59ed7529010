#include "frontends/commandline.h"

#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "engine/root/rootdigits.h"
#include "engine/root/storedroot.h"
#include "frontends/arguments.h"
#include "frontends/commandhelp.h"
#include "frontends/listingcheck.h"
#include "frontends/progressline.h"
#include "frontends/scratchrun.h"
#include "frontends/storedcheck.h"
#include "system/memory/machinememory.h"
#include "system/output/consoleout.h"
#include "system/output/quoting.h"
#include "system/running/threads.h"
#include "system/saving/savefile.h"
#include "system/saving/savesignals.h"

namespace {

enum longonly { optionhelp = 256, optionversion, optionfrom, optionmemory, optionscratch };

// The most threads -T takes.
constexpr std::int64_t maxthreads = 1024;

const char* const usagehint = "Try 'phi --help' for more information.";

// Computes the listing of places and writes it from place from on (0: the whole listing) with a
// line break to out, or saves it as output when given; returns the exit status. The listing is made
// from phi's limbs a piece at a time as it is written, only where it is written. The root keeps its
// long steps with keeper, and starts from its state, when given; past its memory it keeps its
// numbers in stored's scratch files, when given, its state with storedkeep, and a fault there ends
// the run with one line.
int listplaces(std::int64_t places, std::int64_t from, const std::string* output, std::ostream& out,
               std::ostream& err, const consoleterminals& terminals, rootkeeper* keeper,
               const storedwork* stored = nullptr, storedkeeper* storedkeep = nullptr) {
  rootprogress progress;
  std::string failure;
  std::atomic<bool> broken{false};
  std::mutex faulting;
  std::string fault;  // the first scratch file's fault
  {
    progressdisplay display(err, progress, terminals.progress, terminals.erasesline);
    rootoptions options;
    options.progress = &progress;
    options.keeper = keeper;
    options.stored = stored;
    options.storedkeep = storedkeep;
    phidigits phi;
    rootoutcome outcome = rootoutcome::proven;
    try {
      outcome = computephi(places, phi, options);
    } catch (const scratchfault& caught) {
      display.stop();
      err << "phi: " << caught.what() << std::endl;
      return 1;
    }
    if (!phiholds(phi)) {
      display.stop();
      err << "phi: the root could not be proven" << (outcome == rootoutcome::failed ? " (its check failed)" : "")
          << ", and the exact method does not fit in memory either" << std::endl;
      return 1;
    }
    if (outcome == rootoutcome::failed) {
      display.stop();
      err << checkfailednotice << std::endl;
    }
    textsource listing;
    listing.size = listingbytes(places, from);
    listing.broken = &broken;
    const std::uint64_t start = philength(phi) + 1 - listing.size;
    const std::uint64_t length = listing.size - 1;
    listing.fill = [&](std::uint64_t offset, std::size_t count, char* buffer) {
      const auto digits = static_cast<std::size_t>(std::min<std::uint64_t>(count, length - std::min(offset, length)));
      try {
        if (digits > 0) writephi(phi, start + offset, digits, buffer);
      } catch (const scratchfault& caught) {
        const std::lock_guard<std::mutex> hold(faulting);
        if (!broken.exchange(true)) fault = caught.what();
      }
      if (digits < count) buffer[digits] = '\n';
    };
    startphase(&progress, rootprogress::writing, listing.size);
    if (output != nullptr) {
      failure = savefile(*output, listing, &progress.done);
    } else {
      // The listing starts on a line of its own, not after the progress line.
      if (terminals.outputonterminal) display.stop();
      eachtextpiece(listing, [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        progress.done += piece.size();
        return static_cast<bool>(out);
      });
      out.flush();
    }
  }
  if (broken.load()) {
    if (output == nullptr) out.flush();
    err << "phi: " << fault << std::endl;
    return 1;
  }
  if (output == nullptr) return flushout(out, err) ? 0 : 1;
  if (failure.empty()) return 0;
  err << savefailure(*output, failure) << std::endl;
  return 1;
}

}  // namespace

int runcommandline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const consoleterminals& terminals) {
  std::vector<std::string> words{"phi"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const option options[] = {{"output", required_argument, nullptr, 'o'},
                            {"threads", required_argument, nullptr, 'T'},
                            {"help", no_argument, nullptr, optionhelp},
                            {"version", no_argument, nullptr, optionversion},
                            {"from", required_argument, nullptr, optionfrom},
                            {"check", required_argument, nullptr, 'c'},
                            {"memory", required_argument, nullptr, optionmemory},
                            {"scratch", required_argument, nullptr, optionscratch},
                            {nullptr, 0, nullptr, 0}};
  const int argc = static_cast<int>(words.size());
  const auto usageerror = [&err](const std::string& problem) {
    err << "phi: " << problem << '\n' << usagehint << std::endl;
    return 2;
  };

  std::optional<std::string> output;
  std::optional<std::string> from;
  std::optional<std::string> check;
  std::int64_t threads = 0;
  std::optional<std::uint64_t> memory;
  std::optional<std::string> scratch;
  optind = 0;  // a fresh scan, for a second run in the same process
  opterr = 0;
  for (;;) {
    const int found = getopt_long(argc, argv.data(), ":o:T:c:", options, nullptr);
    if (found == -1) break;
    const std::string word = argv[optind - 1];
    const bool islong = word.compare(0, 2, "--") == 0;
    switch (found) {
      case 'o':
        output = optarg;
        break;
      case 'T': {
        std::string problem;
        const std::optional<std::int64_t> count = parsecount(optarg, maxthreads, "threads", problem);
        if (!count) return usageerror(problem);
        threads = *count;
        break;
      }
      case optionfrom:
        from = optarg;
        break;
      case optionscratch:
        scratch = optarg;
        break;
      case optionmemory: {
        std::string problem;
        memory = parsesize(optarg, "memory size", problem);
        if (!memory) return usageerror(problem);
        break;
      }
      case 'c':
        check = optarg;
        break;
      case optionhelp:
        out << helptext();
        return flushout(out, err) ? 0 : 1;
      case optionversion:
        out << "phi " PHI_VERSION "\n";
        return flushout(out, err) ? 0 : 1;
      case ':':
        return usageerror(islong ? "option " + quoted(word) + " requires an argument"
                                 : "option requires an argument -- " + quoted(std::string(1, static_cast<char>(optopt))));
      default:
        if (islong && optopt != 0) {
          return usageerror("option " + quoted(word.substr(0, word.find('='))) + " doesn't allow an argument");
        }
        return usageerror(islong ? "unrecognized option " + quoted(word)
                                 : "invalid option -- " + quoted(std::string(1, static_cast<char>(optopt))));
    }
  }
  holdmemory(memory.value_or(UINT64_MAX), "--memory");
  if (check) {
    if (output || from) return usageerror("--check takes no -o and no --from");
    if (optind < argc) return usageerror("extra operand " + quoted(argv[optind]));
    usethreads(static_cast<int>(threads));
    return checklistingfile(*check, out, err, scratch ? &*scratch : nullptr);
  }
  if (optind >= argc) return usageerror("missing number of decimal places");
  // getopt_long has moved the operands behind the options in argv, not in words.
  if (optind + 1 < argc) return usageerror("extra operand " + quoted(argv[optind + 1]));
  const std::string operand = argv[optind];
  std::string problem;
  const std::optional<std::int64_t> places = parsecount(operand, maxplaces, "decimal places", problem);
  if (!places) return usageerror(problem);
  std::int64_t first = 0;
  if (from) {
    // Decimal digits only, as PLACES; a number past the maximum is past PLACES too.
    if (from->empty() || from->find_first_not_of("0123456789") != std::string::npos) {
      return usageerror("invalid first place: " + quoted(*from));
    }
    const std::optional<std::int64_t> place = parsecount(*from, maxplaces, "places", problem);
    if (place && *place == 0) return usageerror("the first place must be 1 or more, not " + quoted(*from));
    if (!place || *place > *places) {
      return usageerror("the first place " + quoted(*from) + " is past the last, " + std::to_string(*places));
    }
    first = *place;
  }
  if (output) {
    // A save that cannot happen fails now, not after the whole computation.
    std::string failure = checksavetarget(*output);
    if (failure.empty()) failure = checksaveroom(*output, listingbytes(*places, first));
    if (!failure.empty()) {
      err << savefailure(*output, failure) << std::endl;
      return 1;
    }
  }
  usethreads(static_cast<int>(threads));
  // Counts that need less than checkedfrom are not checked: the estimate is mostly the program's own
  // few megabytes there, which the limits count in part already, and such a run that runs out ends
  // within a second, with one line. A count under --memory is checked whatever it needs.
  constexpr std::uint64_t checkedfrom = std::uint64_t{64} << 20;
  const std::uint64_t needed = phipeakbytes(*places);
  // The pool's threads, the progress line's where it may show, and with --scratch the checkpoints'
  // writer and the transfers beside the products in memory.
  const int peakthreads = threadsinuse() + (terminals.progress >= 0 ? 1 : 0) + (scratch ? 2 : 0);
  const memoryroom room = needed < checkedfrom && !memory ? memoryroom{} : memoryfor(peakthreads);
  // Past memory, with --scratch, the root keeps its numbers in scratch files.
  const bool pastmemory = needed > room.bytes;
  const bool storable = room.bytes >= leaststoredroom;
  const std::uint64_t memorybytes = storable ? storedmemoryfor(room.bytes) : 0;
  const auto k = static_cast<std::size_t>((*places + decdigits - 1) / decdigits);
  const auto storedbytes = [k, memorybytes] { return phistoredbytes(k, memorybytes); };
  if (pastmemory && (!scratch || !storable)) {
    err << "phi: " << *places << " places need about " << sizetext(needed) << " of memory; this process can have "
        << sizetext(room.bytes) << " (" << room.limitedby << ")";
    if (storable) {
      err << "; --scratch=DIR computes them with about " << sizetext(leaststoredbytes(storedbytes))
          << " of scratch space";
    } else {
      err << "; with --scratch=DIR too, which takes " << sizetext(leaststoredroom) << " at the least";
    }
    err << std::endl;
    return 1;
  }
  if (!scratch) return listplaces(*places, first, output ? &*output : nullptr, out, err, terminals, nullptr);
  scratchrun run(*scratch, *places, err, pastmemory);
  const storedwork stored{run.folder(), run.path(), memorybytes, {}};
  std::string failure = run.failure();
  if (failure.empty()) {
    failure = pastmemory ? takestoredroom(*scratch, run.morebytes(), storedbytes)
                         : checkscratchroom(*scratch, run.morebytes());
  }
  int status = 1;
  if (!failure.empty()) {
    err << "phi: " << failure << std::endl;
  } else {
    // An ending signal from here on removes a partial checkpoint, and leaves the last one whole.
    const cleanuphandlers handlers;
    try {
      status = listplaces(*places, first, output ? &*output : nullptr, out, err, terminals, run.keeper(),
                          pastmemory ? &stored : nullptr, run.stored());
    } catch (const stoppedaftercheckpoint&) {
      err << "phi: stopped after a checkpoint, as a test asked" << std::endl;
    }
  }
  run.finish(status, err);
  return status;
}
