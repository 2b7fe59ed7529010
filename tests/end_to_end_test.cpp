// Runs the real executable with piped input, as a user's shell would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

struct PhiRun {
  int status;
  std::string out;
  std::string err;
  double seconds;
};

// Pipes input into the program started in folder, after the shell commands of limits; the
// program's own output goes to a pipe, so a limit touches only the files it writes itself.
PhiRun runphi(const ScratchFolder& folder, const std::string& input, const std::string& limits = "") {
  const ScratchFolder logs;
  const std::string command = "bash -c \"cd '" + folder.path() + "' && printf '%s' '" + input + "' | (" + limits +
                              " exec '" PHI_EXECUTABLE "' 2>'" + logs.path() + "/err') | cat >'" + logs.path() +
                              "/out'; exit \\${PIPESTATUS[1]}\"";
  const auto begun = std::chrono::steady_clock::now();
  const int raw = std::system(command.c_str());
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - begun;
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, logs.read("out"), logs.read("err"), taken.count()};
}

TEST(EndToEnd, AnswersTypedAheadSaveTheFileAndTheConsoleHolds) {
  const ScratchFolder folder;
  const PhiRun run = runphi(folder, "10 y out\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(normalise(run.out), transcript("10", 10) + "Enter file name:out.txt saved successfully!\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(normalise(folder.read("out.txt")), report("10", 10));
  EXPECT_GE(run.seconds, 2.0) << "the console is held at least two seconds";
}

TEST(EndToEnd, UnreadableCountComputesNothingAndStillHolds) {
  const ScratchFolder folder;
  const PhiRun run = runphi(folder, "abc y out\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(normalise(run.out), transcript("0", 0));
  EXPECT_EQ(folder.listing(), "");
  EXPECT_GE(run.seconds, 2.0);
}

TEST(EndToEnd, FileSizeLimitFailsTheSaveAndKeepsTheOldFile) {
  const ScratchFolder folder;
  std::ofstream(folder.path() + "/keep.txt") << "old\n";
  const PhiRun run = runphi(folder, "5000 y keep\n", "ulimit -f 1;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(normalise(run.out), transcript("5000", 5000) + "Enter file name:");
  EXPECT_EQ(run.err, "phi: cannot save 'keep.txt': File too large\n");
  EXPECT_EQ(folder.read("keep.txt"), "old\n");
  EXPECT_EQ(folder.listing(), "keep.txt");
  EXPECT_GE(run.seconds, 2.0);
}

TEST(EndToEnd, CountBeyondCapacityComputesTheMaximum) {
  const ScratchFolder folder;
  const PhiRun run = runphi(folder, "99999999999 y big\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, capacity_notice());
  EXPECT_EQ(normalise(run.out), transcript("1000197", 1000197) + "Enter file name:big.txt saved successfully!\n");
  EXPECT_EQ(normalise(folder.read("big.txt")), report("1000197", 1000197));
}

}  // namespace
