/*
 * Runs the interactive dialogue in process on answers typed ahead, and compares the whole
 * transcript, the error text, the status and the files left behind. The fixture works inside a
 * scratch folder and clears the shared working set around each test. The time a run took can't be
 * predicted, so texts pass through normalise before they are compared. Further tests provoke
 * failed saves, a full output device and a faulty root, and the last one gives holdconsole clocks
 * that count how often they are read.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "described/phi.h"
#include "engine/root/rootdigits.h"
#include "frontends/dialogue.h"
#include "system/output/consoleout.h"
#include "system/saving/savefile.h"
#include "test_support.h"

namespace {

// The unnamed namespace keeps this type apart from the Outcome of commandline_support.h, which
// other tests use.
struct Outcome {
  std::string out;
  std::string err;
  int status;
};

// File names typed into the dialogue are relative to the current folder, which belongs to the
// whole process. TearDown must therefore go back to home_, and does so before folder_ is
// destroyed.
class Dialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    resetworkingset();
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    resetworkingset();
  }

  // Static, so that a lambda can call it without capturing the fixture. The reset keeps digits of
  // an earlier run in the same test from passing for new ones.
  static Outcome run(const std::string& input) {
    resetworkingset();
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = rundialogue(in, out, err);
    return {out.str(), err.str(), status};
  }

  ScratchFolder folder_;
  std::filesystem::path home_;
};

TEST_F(Dialogue, TranscriptOfThreePlacesByteForByte) {
  const Outcome outcome = run("3\nn\n");
  EXPECT_EQ(normalise(outcome.out),
            "Korvint Phi calculator\n"
            "based on square root of 5\n"
            "Please enter maximum decimal place(s):\n"
            "Calculating the first 3 decimal place(s):\n"
            "First 3 Decimal Place(s) of 5's square root is calculated\n"
            "\n"
            "Phi calculation is done!\n"
            "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n"
            "1.618\n"
            "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n"
            "Produced in #.### Seconds\n"
            "Save in a file?(y|n):");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(folder_.listing(), "");
}

struct Case {
  std::string input;
  std::string shown;         // the count as the messages show it
  int places;                // the places listed
  std::string afteranswer;  // the console after "Save in a file?(y|n):"
  std::string err;
  int status;
  std::string saved;  // the file written, if any
};

const std::string capacity = std::to_string(maxdecplace);

TEST_F(Dialogue, InputsAgainstWholeTranscriptsAndFiles) {
  // Linux file systems commonly allow a name 255 bytes, so this one is too long.
  const std::string longword(300, 'a');
  // The answers are read one after another from what is left of the input. In "3.5" the count is 3
  // and the point becomes the answer, which isn't y, so nothing is saved. In "3 yes" the y is the
  // answer and "es" the file name. "abc" gives 0 and ends the reading, while a number too large or
  // too small is brought to a limit and the answers after it still count. The last input needs its
  // length, 12, or the string would stop at the NUL.
  const Case cases[] = {
      {"0 n", "0", 0, "", "", 0, ""},
      {"-5\nn\n", "-5", 0, "", "", 0, ""},
      {"2 n", "2", 2, "", "", 0, ""},
      {"4 n", "4", 4, "", "", 0, ""},
      {"3.5\ny out\n", "3", 3, "", "", 0, ""},
      {"10 y out\n", "10", 10, "Enter file name:out.txt saved successfully!\n", "", 0, "out.txt"},
      {"3 yes\n", "3", 3, "Enter file name:es.txt saved successfully!\n", "", 0, "es.txt"},
      {"3 Y out\n", "3", 3, "", "", 0, ""},
      {"abc 5 y out\n", "0", 0, "", "", 0, ""},
      {"", "0", 0, "", "", 0, ""},
      {"3 y", "3", 3, "Enter file name:.txt saved successfully!\n", "", 0, ".txt"},
      {"0 y zero", "0", 0, "Enter file name:zero.txt saved successfully!\n", "", 0, "zero.txt"},
      {"-99999999999 y neg", "-2147483648", 0, "Enter file name:neg.txt saved successfully!\n", "", 0, "neg.txt"},
      {capacity + " n", capacity, maxdecplace, "", "", 0, ""},
      {"1000198 n", capacity, maxdecplace, "", capacitynotice(), 0, ""},
      {"99999999999 y big", capacity, maxdecplace, "Enter file name:big.txt saved successfully!\n",
       capacitynotice(), 0, "big.txt"},
      {"99999999999999999999999 n", capacity, maxdecplace, "", capacitynotice(), 0, ""},
      {"3 y nodir/out", "3", 3, "Enter file name:", "phi: cannot save 'nodir/out.txt': No such file or directory\n", 1,
       ""},
      {"3 y " + longword, "3", 3, "Enter file name:", "phi: cannot save '" + longword + ".txt': File name too long\n",
       1, ""},
      {std::string("5 y victim\0\n", 12), "5", 5, "Enter file name:",
       "phi: cannot save 'victim'$'\\000''.txt': the name contains a NUL byte\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input '" + c.input.substr(0, 40) + "'");
    const Outcome outcome = run(c.input);
    EXPECT_EQ(normalise(outcome.out), transcript(c.shown, c.places) + c.afteranswer);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(folder_.listing(), c.saved);
    if (!c.saved.empty()) {
      EXPECT_EQ(normalise(folder_.read(c.saved)), report(c.shown, c.places));
      EXPECT_EQ(timefigure(folder_.read(c.saved)), timefigure(outcome.out)) << "the file shows the console's time";
      // The cases share folder_, so a file left here would show in the next case's listing.
      std::filesystem::remove(c.saved);
    }
  }
}

TEST_F(Dialogue, SaveReplacesAnExistingFileWhole) {
  // Longer than the new report, so writing over it in place would leave some of the x's behind.
  std::ofstream(folder_.path() + "/out.txt") << std::string(5000, 'x') << "\n";
  const Outcome outcome = run("4 y out");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(normalise(folder_.read("out.txt")), report("4", 4));
  EXPECT_EQ(folder_.listing(), "out.txt");
}

TEST_F(Dialogue, FailedSaveLeavesTheFolderAsItWas) {
  std::filesystem::create_directory(folder_.path() + "/sub.txt");
  std::ofstream(folder_.path() + "/sub.txt/keep") << "kept\n";
  const Outcome outcome = run("5 y sub");
  EXPECT_EQ(normalise(outcome.out), transcript("5", 5) + "Enter file name:");
  EXPECT_EQ(outcome.err, "phi: cannot save 'sub.txt': Is a directory\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(folder_.listing(), "sub.txt");
  EXPECT_EQ(folder_.read("sub.txt/keep"), "kept\n");
}

TEST_F(Dialogue, ReadOnlyFileIsNotReplaced) {
  std::ofstream(folder_.path() + "/locked.txt") << "old\n";
  std::filesystem::permissions(folder_.path() + "/locked.txt", std::filesystem::perms::owner_read);
  ::chmod(folder_.path().c_str(), 0777);
  // The folder is open to everyone, so the refusal must come from the file's own permissions. It
  // is tried in an unprivileged child because root may write to read-only files. Status 7 stands
  // for the right message and 0 for a wrong one.
  const int status = inchild(
      [] { return run("5 y locked").err == "phi: cannot save 'locked.txt': Permission denied\n" ? 7 : 0; }, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the child, unprivileged, saw the refusal";
  EXPECT_EQ(folder_.read("locked.txt"), "old\n");
  EXPECT_EQ(folder_.listing(), "locked.txt");
}

TEST_F(Dialogue, FailedConsoleWritesAreReportedAfterTheSave) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // Linux fails each write to /dev/full with No space left on device, so only the console is lost,
  // not the save.
  fdoutbuf console(full);
  std::ostream out(&console);
  std::istringstream in("3 y out\n");
  std::ostringstream err;
  resetworkingset();
  EXPECT_EQ(rundialogue(in, out, err), 1);
  ::close(full);
  EXPECT_EQ(err.str(), "phi: write error: No space left on device\n");
  EXPECT_EQ(normalise(folder_.read("out.txt")), report("3", 3)) << "the requested save still happens";
}

// A root the check refuses is said on standard error; the transcript and the listing stay as they are.
TEST_F(Dialogue, FailedRootCheckIsSaidAndTheListingIsStillRight) {
  forcedrootfaults.corrupt = true;
  const Outcome outcome = run("5000 n\n");
  forcedrootfaults = {};
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, std::string(checkfailednotice) + "\n");
  EXPECT_EQ(normalise(outcome.out), transcript("5000", 5000));
}

// Calendar clocks for the hold, counting the polls: the real one, and one that is set back by an
// hour at every reading.
int polls = 0;
std::time_t countedtime(std::time_t* at) {
  ++polls;
  return std::time(at);
}
// Each reading is an hour before the last, 1699996400 and then 1699992800, so the calendar never
// seems to move on.
std::time_t clocksetback(std::time_t*) {
  ++polls;
  return 1700000000 - 3600 * static_cast<std::time_t>(polls);
}

// The hold waits for the calendar clock to move on by three seconds, sleeping between its polls
// rather than spinning (a spinning hold polls millions of times), and a clock set back cannot keep
// it going: the monotonic clock ends it.
TEST(ConsoleHold, SleepsBetweenPollsAndEndsWhenTheClockIsSetBack) {
  polls = 0;
  const std::time_t begun = std::time(nullptr);
  holdconsole(countedtime);
  // Whole seconds are compared: a hold begun at 10.9 reads 10 and may end at 13.0, after 2.1
  // seconds.
  EXPECT_GE(std::difftime(std::time(nullptr), begun), 3.0) << "held until the calendar moved on by three seconds";
  EXPECT_LT(polls, 1000);
  polls = 0;
  holdconsole(clocksetback);
  EXPECT_GT(polls, 2) << "the calendar was polled while the hold lasted";
  EXPECT_LT(polls, 1000);
}

}  // namespace
