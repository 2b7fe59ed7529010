// The command line, in process: argument vectors against standard output, standard error, files
// and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "described/phi.h"
#include "engine/root/rootdigits.h"
#include "frontends/commandline.h"
#include "frontends/commandline_support.h"
#include "frontends/dialogue.h"
#include "system/memory/machinememory.h"
#include "test_support.h"

namespace {

// The cases leave this line out; the comparison adds it to each expected message.
const std::string hint = "Try 'phi --help' for more information.\n";

// A usage error writes nothing to standard output, one message and the hint to standard error, and
// returns 2. Runs refused for memory and failed saves return 1 in the tests below.
TEST(CommandLine, UsageErrorsNameTheProblemAndExitTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // A refused value must come back as it was typed. The maximum is 10^15; 18446744073709551616 is
  // 2^64, which would wrap to 0 in 64 bits and pass as a valid count. Likewise 16E is 16 * 2^60 =
  // 2^64 bytes. A leading dash makes an option, so -5 fails on '5', while after -- the same word
  // is an operand and fails as a number. Characters that would break the message's single line are
  // quoted as a shell would quote them.
  const Case cases[] = {
      {"no places", {}, "phi: missing number of decimal places\n"},
      {"only an output", {"-o", "x"}, "phi: missing number of decimal places\n"},
      {"two places", {"3", "4"}, "phi: extra operand '4'\n"},
      {"letters", {"abc"}, "phi: invalid number of decimal places: 'abc'\n"},
      {"a fraction", {"1.5"}, "phi: invalid number of decimal places: '1.5'\n"},
      {"trailing letters", {"12abc"}, "phi: invalid number of decimal places: '12abc'\n"},
      {"a sign", {"+5"}, "phi: invalid number of decimal places: '+5'\n"},
      {"empty", {""}, "phi: invalid number of decimal places: ''\n"},
      {"negative", {"-5"}, "phi: invalid option -- '5'\n"},
      {"negative after --", {"--", "-5"}, "phi: invalid number of decimal places: '-5'\n"},
      {"one above the maximum", {"1000000000000001"},
       "phi: number of decimal places '1000000000000001' exceeds the maximum of 1000000000000000\n"},
      {"past 64 bits", {"18446744073709551616"},
       "phi: number of decimal places '18446744073709551616' exceeds the maximum of 1000000000000000\n"},
      {"far past 64 bits", {"99999999999999999999999999999999999999"},
       "phi: number of decimal places '99999999999999999999999999999999999999' exceeds the maximum of 1000000000000000\n"},
      {"unknown long option", {"--fast", "3"}, "phi: unrecognized option '--fast'\n"},
      {"unknown short option", {"3", "-x"}, "phi: invalid option -- 'x'\n"},
      {"-o without a file", {"3", "-o"}, "phi: option requires an argument -- 'o'\n"},
      {"--output without a file", {"3", "--output"}, "phi: option '--output' requires an argument\n"},
      {"--help with an argument", {"--help=yes"}, "phi: option '--help' doesn't allow an argument\n"},
      {"threads not a number", {"-T", "two", "5"}, "phi: invalid number of threads: 'two'\n"},
      {"negative threads", {"--threads=-1", "5"}, "phi: invalid number of threads: '-1'\n"},
      {"too many threads", {"-T", "1025", "5"}, "phi: number of threads '1025' exceeds the maximum of 1024\n"},
      {"-T without a number", {"5", "-T"}, "phi: option requires an argument -- 'T'\n"},
      {"a line break in the places", {"1\n2"}, "phi: invalid number of decimal places: '1'$'\\n''2'\n"},
      {"a control character as an option", {"-\x01"}, "phi: invalid option -- ''$'\\001'\n"},
      {"a line break in an extra operand", {"3", "a\nb"}, "phi: extra operand 'a'$'\\n''b'\n"},
      {"--from 0", {"--from=0", "5"}, "phi: the first place must be 1 or more, not '0'\n"},
      {"--from past the places", {"--from=6", "5"}, "phi: the first place '6' is past the last, 5\n"},
      {"--from with no places", {"--from", "1", "0"}, "phi: the first place '1' is past the last, 0\n"},
      {"--memory of no bytes", {"--memory=0", "5"}, "phi: invalid memory size: '0' (no bytes)\n"},
      {"--memory of less than a byte", {"--memory=0.5", "5"}, "phi: invalid memory size: '0.5' (no bytes)\n"},
      {"--memory not a size", {"--memory=abc", "5"}, "phi: invalid memory size: 'abc'\n"},
      {"--memory negative", {"--memory=-1", "5"}, "phi: invalid memory size: '-1'\n"},
      {"--memory of an unknown unit", {"--memory=1Q", "5"}, "phi: invalid memory size: '1Q'\n"},
      {"--memory empty", {"--memory=", "5"}, "phi: invalid memory size: ''\n"},
      {"--memory of a unit alone", {"--memory=G", "5"}, "phi: invalid memory size: 'G'\n"},
      {"--memory with a point alone", {"--memory=1.G", "5"}, "phi: invalid memory size: '1.G'\n"},
      {"--memory past 64 bits", {"--memory=16E", "5"}, "phi: memory size '16E' is too large\n"},
      {"--memory past 64 bits in bytes", {"--memory=18446744073709551616", "5"},
       "phi: memory size '18446744073709551616' is too large\n"},
      {"--memory without a size", {"5", "--memory"}, "phi: option '--memory' requires an argument\n"},
      {"--from past 64 bits", {"--from=99999999999999999999", "5"},
       "phi: the first place '99999999999999999999' is past the last, 5\n"},
      {"--from not a number", {"--from=first", "5"}, "phi: invalid first place: 'first'\n"},
      {"--from empty", {"--from=", "5"}, "phi: invalid first place: ''\n"},
      {"--from negative", {"--from=-1", "5"}, "phi: invalid first place: '-1'\n"},
      {"--from without a place", {"5", "--from"}, "phi: option '--from' requires an argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = runcommand(c.args);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err + hint);
    EXPECT_EQ(outcome.status, 2);
  }
}

// --from=P writes places P to PLACES and the line break, to standard output or to FILE, at the
// edges of the listing and of the limbs' nineteen digits.
TEST(CommandLine, WindowFromAPlaceToTheLast) {
  // With nineteen digits to a limb, place 19 ends the first limb, 20 starts the second, 38 ends it
  // and 39 starts the third, so windows begin and end on both sides of an edge. Equal values ask
  // for a single digit: for 5 and 5 the listing is 1.61803, and from offset 6 only the 3 is left.
  const struct {
    std::int64_t from;
    std::int64_t places;
  } cases[] = {{1, 1}, {1, 5}, {5, 5}, {19, 19}, {19, 20}, {20, 38}, {38, 39}, {7, 1000}, {1, 20000}, {12345, 20000},
               {20000, 20000}};
  for (const auto& c : cases) {
    const std::string places = std::to_string(c.places);
    const std::string from = "--from=" + std::to_string(c.from);
    SCOPED_TRACE(from + " " + places);
    // Place i stands at offset i + 1 of the listing, after "1.".
    const std::string expected = fixtureprefix(static_cast<int>(c.places)).substr(static_cast<std::size_t>(c.from) + 1) + "\n";
    const Outcome outcome = runcommand({from, places});
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    const ScratchFolder folder;
    const Outcome saved = runcommand({"-o", folder.path() + "/window", from, places});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(folder.read("window"), expected);
  }
}

TEST(CommandLine, ListingGoesToStandardOutputAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  // The digits are cut off, not rounded: two places of 1.618 give 1.61, where rounding would give
  // 1.62. No places give 1 without a point, and the zeros in front of 0003 don't count. The runs
  // of 20000 places differ only in their threads and must give the same listing, up to 1024, the
  // highest number taken.
  const Case cases[] = {
      {"no places", {"0"}, "1\n"},
      {"one place", {"1"}, "1.6\n"},
      {"two places, truncated", {"2"}, "1.61\n"},
      {"leading zeros", {"0003"}, "1.618\n"},
      {"after --", {"--", "10"}, "1.6180339887\n"},
      {"a few thousand places", {"4321"}, fixtureprefix(4321) + "\n"},
      {"the fixture's length", {"20000"}, fixturelisting() + "\n"},
      {"-T 0, every processor", {"-T", "0", "20000"}, fixturelisting() + "\n"},
      {"-T 1", {"-T1", "20000"}, fixturelisting() + "\n"},
      {"--threads=3", {"--threads=3", "20000"}, fixturelisting() + "\n"},
      {"the most threads", {"20000", "--threads", "1024"}, fixturelisting() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = runcommand(c.args);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both listings on a failure, up to
    // 20000 digits each.
    EXPECT_TRUE(outcome.out == c.out) << "the listings differ";
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST(CommandLine, HelpAndVersion) {
  const Outcome help = runcommand({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.compare(0, 11, "Usage: phi\n"), 0) << help.out;
  for (const char* part : {"-o, --output=FILE", "--version", "1000000000000000",
                           "10^9       1.1 GB     1.0 GB     878.9 MB", "Exit status"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << "too wide: " << line;
  const Outcome version = runcommand({"--version", "3"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.compare(0, 4, "phi "), 0) << version.out;
  // The first line break must be the last character. On empty output both sides would be npos and
  // agree, but the check of the first four characters has failed by then.
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << "one line";
}

TEST(CommandLine, OutputFileTakesTheListingInsteadOfStandardOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the scratch folder
    std::string err;
    int status;
    std::string files;  // the folder afterwards
  };
  const Case cases[] = {
      {"-o before", {"-o", "@/out", "5"}, "", 0, "out"},
      {"-o after", {"5", "-o", "@/out"}, "", 0, "out"},
      {"-o joined", {"-o@/out", "5"}, "", 0, "out"},
      {"--output=", {"5", "--output=@/out"}, "", 0, "out"},
      {"--output FILE", {"--output", "@/out", "5"}, "", 0, "out"},
      {"no suffix is added", {"-o", "@/out.dat", "5"}, "", 0, "out.dat"},
      {"missing folder", {"-o", "@/nodir/out", "5"}, "phi: cannot save '@/nodir/out': No such file or directory\n", 1, ""},
      {"a line break in the name", {"-o", "@/nodir\nx/f", "5"},
       "phi: cannot save '@/nodir'$'\\n''x/f': No such file or directory\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      // The folder is new in each iteration, so its path can only be put in here. Searching the
      // whole word for the sign lets the joined form -o@/out work too; only the first sign in a
      // word is replaced.
      if (const auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, folder.path());
    }
    std::string err = c.err;
    if (const auto at = err.find('@'); at != std::string::npos) err.replace(at, 1, folder.path());
    const Outcome outcome = runcommand(args);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, err);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(folder.listing(), c.files);
    if (c.status == 0) {
      // A successful case leaves one file, so the expected listing of the folder is also the name
      // of the file to read.
      EXPECT_EQ(folder.read(c.files), "1.61803\n");
    }
  }
}

// Before any work, a count is refused in one line, status 1, where its memory is more than the
// process can have (as the files of memorysources say, laid out here) or its listing more than the
// file system of -o has room for; no file is made. The largest count is taken, and refused for its
// memory alone.
TEST(CommandLine, MemoryAndRoomAreCheckedBeforeAnyWork) {
  struct Case {
    const char* name;
    // Paths relative to the sources folder, each with its text. A case with none leaves
    // machinesources naming files that don't exist.
    std::vector<std::pair<std::string, std::string>> files;  // the sources' files
    std::vector<std::string> args;                           // "@" stands for the scratch folder
    std::string err;
    int status;
  };
  // The kB of meminfo are 1024 bytes, so this is 1024000000 bytes, which the messages show as 1.0
  // GB.
  const std::string gigabyte = "MemTotal: 1000000 kB\n";
  // Sizes given to --memory count in powers of 1024, the messages in powers of 1000: 200M is
  // 209715200 bytes, shown as 209.7 MB, and 0.25G is 268435456, shown as 268.4 MB, just short of
  // the 269.2 MB needed. 17M is 17825792 bytes, just over the 16.8 MB for five places. The smaller
  // limit decides and is the one named, so --memory=2G still fails on physical memory. A listing
  // of 300000 places takes 300003 bytes with its "1." and line break, shown as 300.0 kB.
  const Case cases[] = {
      {"too little physical memory", {{"meminfo", gigabyte}}, {"-o", "@/out", "1000000000"},
       "phi: 1000000000 places need about 1.1 GB of memory; this process can have 1.0 GB (physical memory)\n", 1},
      {"a container's limit",
       {{"meminfo", "MemTotal: 100000000 kB\n"}, {"cgroup", "0::/box\n"}, {"fs/box/memory.max", "250000000\n"}},
       {"-o", "@/out", "-T", "1", "100000000"},
       "phi: 100000000 places need about 269.2 MB of memory; this process can have 250.0 MB (the container's memory "
       "limit)\n",
       1},
      {"the end of one transform's reach", {{"meminfo", gigabyte}}, {"-o", "@/out", "-T", "2", "45902462938"},
       "phi: 45902462938 places need about 52.2 GB of memory; this process can have 1.0 GB (physical memory)\n", 1},
      {"the largest count", {{"meminfo", gigabyte}}, {"-T", "2", "1000000000000000"},
       "phi: 1000000000000000 places need about 2.2 PB of memory; this process can have 1.0 GB (physical memory)\n",
       1},
      {"enough memory", {{"meminfo", gigabyte}}, {"-o", "@/out", "5"}, "", 0},
      {"--memory below the count's", {{"meminfo", gigabyte}}, {"--memory=200M", "-T", "1", "100000000"},
       "phi: 100000000 places need about 269.2 MB of memory; this process can have 209.7 MB (--memory)\n", 1},
      {"--memory of a fraction", {{"meminfo", gigabyte}}, {"--memory", "0.25G", "-T", "1", "100000000"},
       "phi: 100000000 places need about 269.2 MB of memory; this process can have 268.4 MB (--memory)\n", 1},
      {"--memory below a short count's", {{"meminfo", gigabyte}}, {"--memory=1k", "-o", "@/out", "5"},
       "phi: 5 places need about 16.8 MB of memory; this process can have 1.0 kB (--memory)\n", 1},
      {"--memory above physical memory", {{"meminfo", gigabyte}}, {"--memory=2G", "-o", "@/out", "1000000000"},
       "phi: 1000000000 places need about 1.1 GB of memory; this process can have 1.0 GB (physical memory)\n", 1},
      {"--memory enough", {{"meminfo", gigabyte}}, {"--memory=17M", "-o", "@/out", "5"}, "", 0},
      {"a nearly full file system", {}, {"-o", "@/disk/out", "300000"},
       "phi: cannot save '@/disk/out': No space left on device (the listing needs 300.0 kB, 262.1 kB free)\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder sources;
    for (const auto& [path, text] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(sources.path() + "/" + path).parent_path());
      // The temporary stream is closed at the end of the statement, so the text is in the file
      // before the run reads it.
      std::ofstream(sources.path() + "/" + path) << text;
    }
    const ScratchFolder folder;
    std::filesystem::create_directory(folder.path() + "/disk");
    // Declared after folder, so it is destroyed first, while the folder it is mounted on still
    // exists.
    const SmallDisk disk(folder.path() + "/disk");
    // Only the case that expects No space needs the small disk. Without the mount that case is
    // reported as a failure and skipped, and the others still run.
    if (!disk.mounted() && c.err.find("No space") != std::string::npos) {
      ADD_FAILURE() << "a tmpfs could not be mounted here; the nearly full file system is not checked";
      continue;
    }
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (const auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, folder.path());
    }
    std::string err = c.err;
    if (const auto at = err.find('@'); at != std::string::npos) err.replace(at, 1, folder.path());
    const memorysources earlier = machinesources;
    machinesources.meminfo = sources.path() + "/meminfo";
    machinesources.groups.cgroups = sources.path() + "/cgroup";
    machinesources.groups.cgroupmount = sources.path() + "/fs";
    const Outcome outcome = runcommand(args);
    machinesources = earlier;
    EXPECT_EQ(outcome.out, "");
    // A refusal for memory names the scratch space that --scratch would take instead.
    const std::regex clause(
        "; (--scratch=DIR computes them with about [0-9.]+ [kMGTP]?B of scratch space|with --scratch=DIR too, "
        "which takes 17.8 MB at the least)\n$");
    // The expected messages leave the clause out. It must be there exactly when the case expects a
    // refusal for memory, recognised by the words "of memory; ": a missing clause fails, and so
    // does one after another kind of error.
    EXPECT_EQ(std::regex_search(outcome.err, clause), err.find(" of memory; ") != std::string::npos) << outcome.err;
    EXPECT_EQ(std::regex_replace(outcome.err, clause, "\n"), err);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(folder.listing(), c.status == 0 ? "disk out" : "disk");
  }
}

// 1000198 is one more than the 1000197 places the dialogue can hold, so the dialogue can't supply
// the expected digits; gmplisting does.
TEST(CommandLine, PastTheDialoguesCapacityTheDigitsAreGmpsIntegerRoot) {
  for (long places : {1000198L, 3000000L}) {
    SCOPED_TRACE(places);
    const Outcome outcome = runcommand({std::to_string(places)});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.out == gmplisting(places) + "\n") << "the listings differ";
  }
}

// The dialogue leaves its digits in the working set, where philisting finds them, so the set is
// cleared first to keep out those of an earlier test. The listing is copied before the second
// reset, which clears the set again for the command line's own run.
TEST(CommandLine, AtCapacityTheDigitsAreTheDialogues) {
  resetworkingset();
  std::istringstream in(std::to_string(maxdecplace) + " n");
  std::ostringstream dialogue;
  std::ostringstream err;
  ASSERT_EQ(rundialogue(in, dialogue, err), 0);
  const std::string listing = philisting();
  resetworkingset();
  // Ties philisting to what the dialogue printed; without this the last comparison would say
  // nothing of the dialogue's own output.
  EXPECT_NE(dialogue.str().find(listing), std::string::npos);
  EXPECT_TRUE(runcommand({std::to_string(maxdecplace)}).out == listing + "\n") << "the listings differ";
}

// A root the check refuses is said in one line, and the listing is still right, from the exact path;
// a last limb too close to call takes the exact path without a word.
TEST(CommandLine, EngineFallbacksKeepTheListingRight) {
  struct Case {
    const char* name;
    rootfaults faults;
    std::string err;
  };
  // The first flag forces the boundary case, the second a corrupt root. Only the second may put a
  // notice on standard error.
  const Case cases[] = {
      {"failed check", {false, true}, std::string(checkfailednotice) + "\n"},
      {"boundary", {true, false}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This setting too is shared by the whole process: it is cleared right after the run, before
    // the checks, so that no later root is computed with the fault.
    forcedrootfaults = c.faults;
    const Outcome outcome = runcommand({"4321"});
    forcedrootfaults = {};
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_TRUE(outcome.out == fixtureprefix(4321) + "\n");
  }
}

}  // namespace
