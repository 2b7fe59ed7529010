// The check of a listing a user brings, against files of phi's digits right and wrong, cut short,
// in the dialogue's result file, and against files that are no listing at all.
#include "frontends/listingcheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/root/rootdigits.h"
#include "frontends/commandline.h"
#include "frontends/commandline_support.h"
#include "test_support.h"

namespace {

// phi --check on a file that holds text.
Outcome checktext(const std::string& text) {
  const ScratchFolder folder;
  const std::string path = folder.path() + "/listing";
  std::ofstream(path, std::ios::binary) << text;
  std::ostringstream out;
  std::ostringstream err;
  const int status = runcommandline({"--check", path}, out, err);
  std::string shown = out.str();
  // The file's name, quoted, leads the line: the rest is what the test compares.
  const std::string name = "'" + path + "': ";
  if (shown.compare(0, name.size(), name) == 0) shown = shown.substr(name.size());
  return {shown, err.str(), status};
}

// phi's listing to places, as the program writes it, without its line break.
std::string listing(int places) {
  std::ostringstream out;
  std::ostringstream err;
  runcommandline({std::to_string(places)}, out, err);
  std::string text = out.str();
  text.pop_back();
  return text;
}

TEST(ListingCheck, RightListingsAreProvenAtEveryLength) {
  // Counts at the edges of the limbs' nineteen digits, of the schoolbook product (48 limbs) and of
  // transform lengths; each cut short is right for its own length too.
  for (int places : {0, 1, 2, 10, 18, 19, 20, 37, 38, 39, 911, 912, 913, 4321, 20000, 100000, 311296, 1000003}) {
    SCOPED_TRACE(places);
    const std::string text = places <= 20000 ? fixtureprefix(places) : listing(places);
    const std::string verdict =
        "phi to " + std::to_string(places) + (places == 1 ? " place" : " places") + ", proven\n";
    for (const std::string& ending : {std::string("\n"), std::string()}) {
      const Outcome outcome = checktext(text + ending);
      EXPECT_EQ(outcome.out, verdict);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 0);
    }
  }
}

TEST(ListingCheck, WrongListingsNameTheFirstPlaceThatDiffers) {
  std::string first = fixtureprefix(1000);
  first[2] = '7';
  std::string middle = fixtureprefix(1000);
  middle[501] = middle[501] == '0' ? '1' : '0';
  std::string last = fixtureprefix(1000);
  last[1001] = last[1001] == '0' ? '1' : '0';
  // Places 20 to 22 are 0, 4 and 5 (1.6180339887498948482045868...): to 21 places, rounded up.
  const std::string rounded = fixtureprefix(20) + "5";
  // Places 6 to 8 are 3, 9 and 8 (1.61803398...): rounded to 7 places, 1.6180340, with a carry run.
  const struct {
    const char* name;
    std::string text;
    std::string out;
  } cases[] = {
      {"the first place", first + "\n", "differs from phi at place 1\n"},
      {"a middle place", middle + "\n", "differs from phi at place 500\n"},
      {"the last place", last + "\n", "differs from phi at place 1000\n"},
      {"the last place rounded", rounded + "\n", "differs from phi at place 21: it is phi rounded rather than truncated\n"},
      {"rounded, the carry run to an earlier place", "1.6180340\n", "differs from phi at place 6: it is phi rounded rather than truncated\n"},
      {"one more at the last place, where phi rounds down", "1.7\n", "differs from phi at place 1\n"},
      {"another constant", "2.718281828459045235360287471352\n", "differs from phi at its first digit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = checktext(c.text);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 1);
  }
}

TEST(ListingCheck, WhatIsNoListingIsNamedByItsByte) {
  const struct {
    const char* name;
    std::string text;
    std::string out;
  } cases[] = {
      {"an empty file", "", "not a listing: it is empty\n"},
      {"a line break alone", "\n", "not a listing: byte 0 is the end of the listing, where its first digit belongs\n"},
      {"the point missing", "16180\n", "not a listing: byte 1 is '6', where the point belongs\n"},
      {"no places after the point", "1.\n", "not a listing: byte 2 is the end of the listing: no places follow the point\n"},
      {"a line break inside", "1.61\n80\n", "not a listing: byte 4 is a line break inside the listing, or after its end\n"},
      {"bytes after the line break", "1.618\nx", "not a listing: byte 5 is a line break inside the listing, or after its end\n"},
      {"a CRLF ending", "1.618\r\n", "not a listing: byte 5 is a carriage return, where a digit belongs\n"},
      {"a stray byte first", " 1.618\n", "not a listing: byte 0 is ' ', where a digit belongs\n"},
      {"a letter among the places", "1.6a8\n", "not a listing: byte 3 is 'a', where a digit belongs\n"},
      {"a control byte", std::string("1.6\x01" "8\n"), "not a listing: byte 3 is byte 0x01, where a digit belongs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = checktext(c.text);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 1);
  }
}

TEST(ListingCheck, TheDialoguesResultFile) {
  const std::string rule = "______________________________________________________\n";
  const auto report = [&](const std::string& places) {
    return "Phi produced by Korvint Phi calculator\nRepresnting the first 1000 decimal place(s) of Phi\n"
           "Produced in 0.000 second(s)\n" + rule + places + "\n" + rule;
  };
  EXPECT_EQ(checktext(report(fixtureprefix(1000))).out, "phi to 1000 places, proven\n");
  std::string wrong = fixtureprefix(1000);
  wrong[700] = wrong[700] == '0' ? '1' : '0';
  EXPECT_EQ(checktext(report(wrong)).out, "differs from phi at place 699\n");
  EXPECT_EQ(checktext(report(fixtureprefix(1000)) + "more\n").out,
            "not a listing: byte " + std::to_string(report(fixtureprefix(1000)).size()) +
                " follows the result file's last line\n");
}

// A proof that fails on a right file (a fault forced into the check) is never taken for a verdict:
// the places, found to match phi's, are reported as the fault they are.
TEST(ListingCheck, AFailedProofOfARightFileIsNotReportedRight) {
  forcedrootfaults.corrupt = true;
  const Outcome outcome = checktext(fixtureprefix(5000) + "\n");
  forcedrootfaults.corrupt = false;
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("failed, yet its places are phi's"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.status, 1);
}

TEST(ListingCheck, UnreadableFilesAndUsageErrors) {
  const ScratchFolder folder;
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {"a missing file", {"--check", folder.path() + "/missing"},
       "phi: cannot read '" + folder.path() + "/missing': No such file or directory\n", 1},
      {"a folder", {"-c", folder.path()}, "phi: cannot read '" + folder.path() + "': Is a directory\n", 1},
      {"places as well", {"--check=x", "5"}, "phi: extra operand '5'\nTry 'phi --help' for more information.\n", 2},
      {"with -o", {"-c", "x", "-o", "y"}, "phi: --check takes no -o and no --from\nTry 'phi --help' for more information.\n", 2},
      {"with --from", {"-c", "x", "--from=2"}, "phi: --check takes no -o and no --from\nTry 'phi --help' for more information.\n", 2},
      {"without a file", {"--check"}, "phi: option '--check' requires an argument\nTry 'phi --help' for more information.\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runcommandline(c.args, out, err), c.status);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.err);
  }
}

// Under --memory, a file whose check needs more is refused in one line before it is read, and one
// whose check fits is proven as without it.
TEST(ListingCheck, AFileThatNeedsMoreThanMemoryAllowsIsRefused) {
  const ScratchFolder folder;
  const std::string path = folder.path() + "/listing";
  std::ofstream(path, std::ios::binary) << listing(1000) << '\n';
  for (const char* size : {"1M", "1G"}) {
    SCOPED_TRACE(size);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runcommandline({"--memory", size, "--check", path}, out, err);
    if (std::string(size) == "1M") {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out.str(), "");
      const std::string start = "phi: checking '" + path + "' needs about ";
      EXPECT_EQ(err.str().compare(0, start.size(), start), 0) << err.str();
      EXPECT_NE(err.str().find("; this process can have 1.0 MB (--memory); with --scratch=DIR too, which takes 17.8 "
                               "MB at the least\n"),
                std::string::npos)
          << err.str();
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out.str(), "'" + path + "': phi to 1000 places, proven\n");
      EXPECT_EQ(err.str(), "");
    }
  }
}

// With --scratch, a file whose check needs more memory than --memory gives is proven with its
// numbers in scratch files, and a wrong one, or one rounded, is told where it differs, phi itself
// computed past memory; the folder goes after.
TEST(ListingCheck, PastMemoryWithScratchFiles) {
  const ScratchFolder folder;
  const ScratchFolder scratch;
  const std::string path = folder.path() + "/listing";
  const std::string right = listing(1000000);
  std::string wrong = right;
  wrong[500000] = wrong[500000] == '0' ? '1' : '0';
  std::string nodigit = right;
  nodigit[700000] = '.';
  // Phi's place 1,000,001 is 5 and its place 10^6 a 4: rounded, the listing ends in 5.
  ASSERT_EQ(listing(1000001).substr(1000001), "45");
  std::string rounded = right;
  rounded.back() = '5';
  const int roundedat = 1000000;
  const struct {
    const char* name;
    std::string text;
    std::string out;
    int status;
  } cases[] = {
      {"right", right + "\n", "phi to 1000000 places, proven\n", 0},
      {"wrong", wrong, "differs from phi at place 499999\n", 1},
      {"rounded", rounded, "differs from phi at place " + std::to_string(roundedat) + ": it is phi rounded rather than truncated\n", 1},
      {"a point among the places", nodigit, "not a listing: byte 700000 is '.', where a digit belongs\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const Outcome outcome = runcommand({"--memory=18M", "--scratch=" + scratch.path(), "--check", path});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, "'" + path + "': " + c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(scratch.listing(), "");
  }
  const Outcome missing = runcommand({"--memory=18M", "--scratch=" + scratch.path() + "/none", "--check", path});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "phi: cannot use '" + scratch.path() + "/none' for scratch files: No such file or directory\n");
}

// Standard input, as a pipe from another program.
TEST(ListingCheck, StandardInput) {
  const ScratchFolder folder;
  const std::string command = "'" PHI_EXECUTABLE "' 3000 | '" PHI_EXECUTABLE "' -c - >'" + folder.path() + "/out'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(folder.read("out"), "standard input: phi to 3000 places, proven\n");
}

}  // namespace
