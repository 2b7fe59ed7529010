// Runs the real executable with piped input, as a user's shell would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

// What one run left behind: its exit status, or -1 if the shell did not exit normally, the
// captured output and error text, and the wall-clock time.
struct PhiRun {
  int status;
  std::string out;
  std::string err;
  double seconds;
};

// Pipes input into the program started in folder with the shell words args, after the shell
// commands of limits. Standard output goes to the file stdout_to (relative to folder) when given,
// and otherwise to a pipe, so that a limit touches only the files the program writes itself.
PhiRun runphi(const ScratchFolder& folder, const std::string& input, const std::string& limits = "",
              const std::string& args = "", const std::string& stdout_to = "") {
  // The captured streams live in a folder of their own, so that a listing of the test's folder
  // shows only what the run itself put there.
  const ScratchFolder logs;
  const std::string destination = stdout_to.empty() ? " | cat >'" + logs.path() + "/out'" : " >'" + stdout_to + "'";
  // std::system hands this to sh, which starts bash for its PIPESTATUS array. The backslash keeps
  // sh from expanding that variable inside the double quotes. Entry 0 is printf and entry 1 is the
  // program, so its status is returned and not that of cat. The limits apply inside the
  // parentheses only, and exec puts the program in place of that subshell. Input and paths stand
  // in single quotes and so must contain no quotes; args is left bare so that it splits into
  // words.
  const std::string command = "bash -c \"cd '" + folder.path() + "' && printf '%s' '" + input + "' | (" + limits +
                              " exec '" PHI_EXECUTABLE "' " + args + " 2>'" + logs.path() + "/err')" + destination +
                              "; exit \\${PIPESTATUS[1]}\"";
  const auto begun = std::chrono::steady_clock::now();
  const int raw = std::system(command.c_str());
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - begun;
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, logs.read("out"), logs.read("err"), taken.count()};
}

TEST(EndToEnd, AnswersTypedAheadSaveTheFileAndTheConsoleHolds) {
  const ScratchFolder folder;
  // The three words answer the prompts in turn: the count, whether to save, and the file name, to
  // which .txt is added.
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
  // The y and the name that follow the unreadable count must not lead to a save.
  EXPECT_EQ(folder.listing(), "");
  EXPECT_GE(run.seconds, 2.0);
}

TEST(EndToEnd, FileSizeLimitFailsTheSaveAndKeepsTheOldFile) {
  const ScratchFolder folder;
  // The temporary stream is destroyed at the end of this statement, so the old text is on disk
  // before the program starts.
  std::ofstream(folder.path() + "/keep.txt") << "old\n";
  // In bash the limit counts units of 1024 bytes, so a report of 5000 places cannot fit.
  const PhiRun run = runphi(folder, "5000 y keep\n", "ulimit -f 1;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(normalise(run.out), transcript("5000", 5000) + "Enter file name:");
  EXPECT_EQ(run.err, "phi: cannot save 'keep.txt': File too large\n");
  EXPECT_EQ(folder.read("keep.txt"), "old\n");
  // No partly written file may stay beside the old one.
  EXPECT_EQ(folder.listing(), "keep.txt");
  EXPECT_GE(run.seconds, 2.0);
}

TEST(EndToEnd, CountBeyondCapacityComputesTheMaximum) {
  const ScratchFolder folder;
  // This count does not fit in 32 bits either, yet it must end at the capacity of 1000197 places,
  // with a notice on standard error.
  const PhiRun run = runphi(folder, "99999999999 y big\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, capacity_notice());
  EXPECT_EQ(normalise(run.out), transcript("1000197", 1000197) + "Enter file name:big.txt saved successfully!\n");
  EXPECT_EQ(normalise(folder.read("big.txt")), report("1000197", 1000197));
}

// Failed writes to standard output, by either front end, are reported and fail the run; a save
// that fails leaves the earlier file whole.
TEST(EndToEnd, FailedWritesAreReportedWithExitStatusOne) {
  struct Case {
    const char* name;
    std::string input;
    std::string limits;
    std::string args;
    // Writes to /dev/full fail with "No space left on device". A plain name is created in the
    // test's folder, because the shell changes there before it opens the redirection.
    std::string stdout_to;
    std::string err;
  };
  const Case cases[] = {
      {"dialogue onto a full disk", "1000 n\n", "", "", "/dev/full", "phi: write error: No space left on device\n"},
      {"dialogue past a file-size limit", "5000 n\n", "ulimit -f 1;", "", "listing", "phi: write error: File too large\n"},
      {"command line onto a full disk", "", "", "1000", "/dev/full", "phi: write error: No space left on device\n"},
      {"command line past a file-size limit", "", "ulimit -f 1;", "5000", "listing", "phi: write error: File too large\n"},
      {"-o past a file-size limit", "", "ulimit -f 1;", "-o keep.txt 5000", "", "phi: cannot save 'keep.txt': File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    std::ofstream(folder.path() + "/keep.txt") << "old\n";
    const PhiRun run = runphi(folder, c.input, c.limits, c.args, c.stdout_to);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(folder.read("keep.txt"), "old\n");
    // The shell creates listing for its redirection even though the write then fails, so the file
    // is expected in just those cases.
    EXPECT_EQ(folder.listing(), c.stdout_to == "listing" ? "keep.txt listing" : "keep.txt");
  }
}

TEST(EndToEnd, RunningOutOfMemoryEndsWithAMessageAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  const ScratchFolder folder;
  // The limit is in units of 1024 bytes, about 256 MB of address space, which is too little for 60
  // million places.
  const PhiRun run = runphi(folder, "", "ulimit -v 250000;", "-o out 60000000");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "phi: out of memory\n");
  EXPECT_EQ(folder.listing(), "") << "nothing is saved";
}

// Runs phi with args and standard error on a pseudo-terminal, standard output to the file listing in
// folder; returns what the terminal showed, and the exit status in status.
std::string runonterminal(const ScratchFolder& folder, const std::string& args, int& status) {
  int terminal = -1;
  // The child starts with the terminal as its standard input, output and error. Only its output is
  // then redirected to the file, so what the parent reads is standard error.
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    const int listing = ::open((folder.path() + "/listing").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(listing, STDOUT_FILENO);
    ::execl(PHI_EXECUTABLE, "phi", args.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Reading goes on until the child's side of the terminal closes, which on Linux shows as an
  // error and not as end of file; both end the loop. Waiting for the child before draining the
  // terminal could block both processes once its buffer filled.
  for (ssize_t count; (count = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(count));
  ::close(terminal);
  ::waitpid(child, &status, 0);
  // The status is still in the form waitpid gives, so callers decode it with WIFEXITED and
  // WEXITSTATUS.
  return shown;
}

TEST(EndToEnd, LongRunShowsProgressOnATerminalAndNothingOnAPipe) {
  const std::string places = "20000000";
  const ScratchFolder folder;
  int status = -1;
  const std::string shown = runonterminal(folder, places, status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(shown.find("\rphi: "), std::string::npos) << "a progress line: " << shown.substr(0, 200);
  EXPECT_NE(shown.find('%'), std::string::npos);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "cleared at the end";
  // The leading 1, the point, 20000000 decimals and one closing byte.
  EXPECT_EQ(std::filesystem::file_size(folder.path() + "/listing"), 20000003u);

  // Here standard error goes to a file and not to a terminal, so the same long run must leave it
  // empty.
  const PhiRun piped = runphi(folder, "", "", places, "listing");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
