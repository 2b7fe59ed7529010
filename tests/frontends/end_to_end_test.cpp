// Runs the real executable with piped input, as a user's shell would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "engine/kernels/transformkernels.h"
#include "test_support.h"

namespace {

struct PhiRun {
  int status;
  std::string out;
  std::string err;
  double seconds;
};

// Pipes input into the program started in folder with the shell words args, after the shell
// commands of limits. Standard output goes to the file stdoutto (relative to folder) when given,
// and otherwise to a pipe, so that a limit touches only the files the program writes itself.
PhiRun runphi(const ScratchFolder& folder, const std::string& input, const std::string& limits = "",
              const std::string& args = "", const std::string& stdoutto = "") {
  const ScratchFolder logs;
  const std::string destination = stdoutto.empty() ? " | cat >'" + logs.path() + "/out'" : " >'" + stdoutto + "'";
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
  EXPECT_EQ(run.err, capacitynotice());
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
    std::string stdoutto;
    std::string err;
  };
  const Case cases[] = {
      {"dialogue onto a full disk", "1000 n\n", "", "", "/dev/full", "phi: write error: No space left on device\n"},
      {"dialogue past a file-size limit", "5000 n\n", "ulimit -f 1;", "", "listing", "phi: write error: File too large\n"},
      {"command line onto a full disk", "", "", "1000", "/dev/full", "phi: write error: No space left on device\n"},
      {"command line past a file-size limit", "", "ulimit -f 1;", "5000", "listing", "phi: write error: File too large\n"},
      {"-o past a file-size limit", "", "ulimit -f 1;", "-o keep.txt 5000", "",
       "phi: cannot save 'keep.txt': File too large (the listing needs 5.0 kB, the file-size limit is 1.0 kB)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    std::ofstream(folder.path() + "/keep.txt") << "old\n";
    const PhiRun run = runphi(folder, c.input, c.limits, c.args, c.stdoutto);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(folder.read("keep.txt"), "old\n");
    EXPECT_EQ(folder.listing(), c.stdoutto == "listing" ? "keep.txt listing" : "keep.txt");
  }
}

// Memory that runs out, at any point of either front end and in any thread, ends the run with one
// line and status 1, and leaves no file: swept over address-space limits from where the program can
// be loaded at all to where it succeeds. The command line may refuse the count before any work
// instead, in one line too.
TEST(EndToEnd, RunningOutOfMemoryEndsWithOneMessageAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  struct Case {
    const char* name;
    std::string input;
    std::string args;
    const char* saved;  // the file a successful run leaves
    int from, to, step;  // limits in KiB
  };
  const Case cases[] = {
      {"command line", "", "-o out 10000000", "out", 26000, 206000, 12000},
      {"dialogue", "1000197 y out\n", "", "out.txt", 26000, 44000, 2000},
  };
  for (const Case& c : cases) {
    int ran = 0;
    for (int limit = c.from; limit <= c.to; limit += c.step) {
      SCOPED_TRACE(std::string(c.name) + " under ulimit -v " + std::to_string(limit));
      const ScratchFolder folder;
      const std::string ulimit = "ulimit -v " + std::to_string(limit) + ";";
      if (runphi(folder, "", ulimit, "--version").status != 0) continue;  // too little to start the program at all
      const PhiRun run = runphi(folder, c.input, ulimit, c.args);
      ++ran;
      if (run.status == 0) {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(folder.listing(), c.saved);
      } else {
        EXPECT_EQ(run.status, 1);
        const std::string refused = "phi: 10000000 places need about ";
        const bool refusedfirst = c.input.empty() && run.err.compare(0, refused.size(), refused) == 0 &&
                                  std::count(run.err.begin(), run.err.end(), '\n') == 1;
        EXPECT_TRUE(run.err == "phi: out of memory\n" || refusedfirst) << run.err;
        EXPECT_EQ(folder.listing(), "") << "nothing is saved and no temporary file is left";
      }
    }
    EXPECT_GE(ran, 5) << c.name << ": too few limits let the program start";
  }
}

// A save that cannot happen fails before the computation: under a limit far too small for a
// billion places, the run fails on the target, not on memory.
TEST(EndToEnd, UnsavableTargetFailsBeforeComputing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  struct Case {
    const char* name;
    std::string target;
    std::string err;
    std::string shell = "";  // commands run before phi
  };
  const Case cases[] = {
      {"missing folder", "nodir/x", "phi: cannot save 'nodir/x': No such file or directory\n"},
      {"a folder", "somedir", "phi: cannot save 'somedir': Is a directory\n"},
      {"a folder with a slash", "somedir/", "phi: cannot save 'somedir/': Is a directory\n"},
      {"the current folder", ".", "phi: cannot save '.': Is a directory\n"},
      {"an empty name", "''", "phi: cannot save '': No such file or directory\n"},
      {"a UNIX socket", "somedir/sock", "phi: cannot save 'somedir/sock': No such device or address\n"},
      {"a descriptor that is not open", "/dev/fd/9", "phi: cannot save '/dev/fd/9': Bad file descriptor\n",
       "exec 9>&-;"},
      {"standard output closed", "/dev/stdout", "phi: cannot save '/dev/stdout': Bad file descriptor\n",
       "exec 1>&-;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    std::filesystem::create_directory(folder.path() + "/somedir");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/somedir/sock", folder.path().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(listener);
    const PhiRun run = runphi(folder, "", c.shell + "ulimit -v 200000;", "-o " + c.target + " 1000000000");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(folder.listing(), "somedir");
  }
}

// Starts phi OPTIONS --scratch=FOLDER PLACES, its listing thrown away; returns its process.
pid_t startscratchrun(const ScratchFolder& folder, const std::vector<std::string>& options, const std::string& places) {
  std::vector<std::string> words{"phi"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back("--scratch=" + folder.path());
  words.push_back(places);
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execv(PHI_EXECUTABLE, argv.data());
    ::_exit(127);
  }
  return child;
}

// The same command as a run of phi OPTIONS --scratch=FOLDER PLACES that was killed: it goes on from
// the checkpoint, says so, writes the listing of phi PLAIN PLACES, and leaves nothing behind.
void expectgoeson(const ScratchFolder& folder, const std::string& options, const std::string& plain,
                  const std::string& places) {
  const PhiRun resumed =
      runphi(folder, "", "", options + " --scratch='" + folder.path() + "' " + places, folder.path() + "/resumed");
  EXPECT_EQ(resumed.status, 0);
  EXPECT_EQ(resumed.err, "phi: going on from the checkpoint in '" + folder.path() + "/phi-scratch-" + places + "'\n");
  EXPECT_EQ(runphi(folder, "", "", plain + " " + places, folder.path() + "/plain").status, 0);
  EXPECT_TRUE(folder.read("resumed") == folder.read("plain")) << "the listings differ";
  EXPECT_EQ(folder.listing(), "plain resumed");
}

// A run with --scratch killed by SIGKILL once it holds a checkpoint (the first comes a second into
// a run): the same command goes on from it, says so, writes the same listing, and leaves nothing
// behind.
TEST(EndToEnd, AKilledRunGoesOnFromItsCheckpoint) {
  const ScratchFolder folder;
  const std::string kept = folder.path() + "/phi-scratch-300000000/checkpoint";
  bool killed = false;
  for (const int milliseconds : {1500, 2000, 3000, 4500, 6000}) {
    const pid_t child = startscratchrun(folder, {"--threads=1"}, "300000000");
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    killed = WIFSIGNALED(status) && std::filesystem::exists(kept);
    if (killed) break;
  }
  ASSERT_TRUE(killed) << "no run was killed while it held a checkpoint";
  expectgoeson(folder, "--threads=1", "--threads=1", "300000000");
}

// Past memory (10^8 places in 60M, about 4 s on two threads), killed by SIGKILL once it holds a
// checkpoint: the same command goes on from its stored numbers, says so, writes the same listing,
// and leaves nothing behind.
TEST(EndToEnd, AKilledRunPastMemoryGoesOnFromItsCheckpoint) {
  const ScratchFolder folder;
  const std::string kept = folder.path() + "/phi-scratch-100000000/checkpoint";
  const pid_t child = startscratchrun(folder, {"--threads=2", "--memory=60M"}, "100000000");
  bool seen = false;
  for (int i = 0; i < 600000 && !seen; ++i) {
    seen = std::filesystem::exists(kept);
    if (!seen) ::usleep(100);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(seen && WIFSIGNALED(status)) << "no run was killed while it held a checkpoint";
  expectgoeson(folder, "--threads=2 --memory=60M", "--threads=2", "100000000");
}

// SIGTERM while a checkpoint is being written (looked for every millisecond, for up to two minutes
// under the sanitizers): the partial file goes, the checkpoint before stays whole (the same command
// goes on from it), and where there was none the folder goes too.
TEST(EndToEnd, ASignalWhileACheckpointIsWrittenLeavesTheOneBefore) {
  const ScratchFolder folder;
  const std::string run = folder.path() + "/phi-scratch-300000000";
  const pid_t child = startscratchrun(folder, {"--threads=1"}, "300000000");
  bool signalled = false;
  for (int i = 0; i < 120000 && !signalled; ++i) {
    if (std::filesystem::exists(run + "/checkpoint.partial")) signalled = ::kill(child, SIGTERM) == 0;
    if (!signalled) ::usleep(1000);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(signalled) << "no checkpoint was seen being written";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  if (std::filesystem::exists(run + "/checkpoint")) {
    EXPECT_EQ(folder.listing(), "phi-scratch-300000000");
    const PhiRun again =
        runphi(folder, "", "", "--threads=2 --scratch='" + folder.path() + "' --from=299999991 300000000");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "phi: going on from the checkpoint in '" + run + "'\n");
  }
  EXPECT_EQ(folder.listing(), "") << "a partial checkpoint, or a folder that holds none, was left";
}

// Under an address-space limit (ulimit -v), a count whose memory the limit leaves no room for is
// refused in one line, status 1, before any work and with no file made, the largest count too.
TEST(EndToEnd, CountThatCannotFitUnderTheAddressSpaceLimitIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  for (const char* places : {"1000000000", "1000000000000000"}) {
    SCOPED_TRACE(places);
    const ScratchFolder folder;
    // The largest count to standard output: a file of it would be refused for its room first.
    const std::string output = std::string(places).size() > 10 ? "" : "-o out ";
    const PhiRun run = runphi(folder, "", "ulimit -v 1000000;", output + places);
    EXPECT_EQ(run.status, 1);
    const std::string start = std::string("phi: ") + places + " places need about ";
    // The line names the limit, and the scratch space that --scratch would take instead.
    const std::string limit = " (the address-space limit); --scratch=DIR computes them with about ";
    const std::string end = " of scratch space\n";
    EXPECT_EQ(run.err.compare(0, start.size(), start), 0) << run.err;
    EXPECT_NE(run.err.find(limit), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.size() > end.size() && run.err.compare(run.err.size() - end.size(), end.size(), end) == 0)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_EQ(folder.listing(), "");
  }
}

// PHI_KERNELS forces a set of the transform's kernels; one that does not exist, or that the
// processor cannot run, is one line and status 2, before anything else.
TEST(EndToEnd, KernelsForcedByTheEnvironment) {
  struct Case {
    const char* name;
    std::string kernels;
    int status;
    std::string err;
  };
  std::vector<Case> cases = {
      {"portable", "portable", 0, ""},
      {"no such kernels", "avx9", 2, "phi: PHI_KERNELS: no kernels named 'avx9' (portable"},
  };
  if (avx2kernels() != nullptr) cases.push_back({"AVX2", "avx2", 0, ""});
  if (ifmakernels() != nullptr) cases.push_back({"AVX-512 IFMA", "avx512ifma", 0, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    for (const std::string& args : {std::string("100000"), std::string()}) {
      const PhiRun run = runphi(folder, "100000 n\n", "export PHI_KERNELS=" + c.kernels + ";", args);
      EXPECT_EQ(run.status, c.status) << args;
      EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << args;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.err.empty() ? 0 : 1) << args;
      if (c.status == 0) {
        EXPECT_NE(run.out.find(gmplisting(100000)), std::string::npos) << args;
      } else {
        EXPECT_EQ(run.out, "") << args;
      }
    }
  }
}

// -o with the name of standard output writes to it when it is a pipe.
TEST(EndToEnd, OutputToDevStdoutOnAPipe) {
  const ScratchFolder folder;
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    const PhiRun run = runphi(folder, "", "", std::string("-o ") + name + " 5");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1.61803\n");
    EXPECT_EQ(run.err, "");
  }
}

// Standard output on a pipe is widened, so that its reader takes a long listing in few reads:
// half a megabyte goes into a pipe that nothing reads until the program has ended.
TEST(EndToEnd, OutputPipeIsWidenedForALongListing) {
  std::ifstream limit("/proc/sys/fs/pipe-max-size");
  long largest = 0;
  if (!(limit >> largest) || largest < (1 << 20)) GTEST_SKIP() << "pipes here hold less than a mebibyte";
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    ::execl(PHI_EXECUTABLE, "phi", "500000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  int status = -1;
  bool ended = false;
  for (int wait = 0; wait < 1000 && !ended; ++wait) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) ::usleep(10000);
  }
  EXPECT_TRUE(ended) << "the listing did not fit in its pipe";
  EXPECT_GE(::fcntl(ends[0], F_GETPIPE_SZ), 1 << 20);
  const std::string listing = readtoend(ends[0]);
  ::close(ends[0]);
  if (!ended) ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(listing.size(), 500003u);
  EXPECT_EQ(listing.compare(0, 20, "1.618033988749894848"), 0);
}

// Runs phi on two threads with args and standard error on a pseudo-terminal of the given width and
// type, standard output to the file listing in folder or, when listingonterminal, to the same
// terminal; returns what the terminal showed, and the exit status in status. Two threads, so that a
// run lasts as long on a machine of many cores as on one of two.
std::string runonterminal(const ScratchFolder& folder, const std::string& args, int& status, unsigned short columns = 80,
                          bool listingonterminal = false, const char* term = "xterm") {
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    ::setenv("TERM", term, 1);
    if (!listingonterminal) {
      const int listing = ::open((folder.path() + "/listing").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(listing, STDOUT_FILENO);
    }
    ::execl(PHI_EXECUTABLE, "phi", "--threads=2", args.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string shown = readtoend(terminal);
  ::close(terminal);
  ::waitpid(child, &status, 0);
  return shown;
}

// The progress rewrites in what a terminal showed: the text between each carriage return and the
// erase to the end of the line that follows it.
std::vector<std::string> progresslines(const std::string& shown) {
  std::vector<std::string> lines;
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    const std::size_t end = shown.find("\033[K", at);
    if (end == std::string::npos) break;
    const std::string line = shown.substr(at + 1, end - at - 1);
    if (!line.empty() && line.find('\n') == std::string::npos) lines.push_back(line);
  }
  return lines;
}

// A count whose root outlasts the half second before the progress line appears several times
// over: about 2 s on two Zen 5 cores. 10^8 places, at 0.55 s there, once ended before the line
// appeared in a run of the tests beside others.
const char* const longrun = "300000000";

TEST(EndToEnd, LongRunShowsProgressOnATerminalAndNothingOnAPipe) {
  const std::string places = longrun;
  const ScratchFolder folder;
  int status = -1;
  const std::string shown = runonterminal(folder, places, status, 28);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> lines = progresslines(shown);
  ASSERT_FALSE(lines.empty()) << "a progress line: " << shown.substr(0, 200);
  int previous = -1;
  const std::regex wholefields("phi: [0-9]+%( (computing the square root|checking the root|writing))?(, [0-9:]+)?"
                               "(, about [0-9:]+ left)?");
  for (const std::string& line : lines) {
    EXPECT_LT(line.size(), 28u) << "wider than the terminal: " << line;
    EXPECT_TRUE(std::regex_match(line, wholefields)) << "a field cut short: " << line;
    ASSERT_EQ(line.compare(0, 5, "phi: "), 0) << line;
    const int percent = std::stoi(line.substr(5));
    EXPECT_GE(percent, previous) << "the percentage went back: " << line;
    previous = percent;
  }
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "cleared at the end";
  EXPECT_EQ(std::filesystem::file_size(folder.path() + "/listing"), 300000003u);

  const PhiRun piped = runphi(folder, "", "", places, "listing");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

// A terminal that cannot erase to the end of a line gets no escape sequence: what is left of a
// longer line is overwritten with spaces, and the line is cleared so at the end.
TEST(EndToEnd, ProgressOnADumbTerminalIsClearedWithSpaces) {
  const ScratchFolder folder;
  int status = -1;
  const std::string shown = runonterminal(folder, longrun, status, 80, false, "dumb");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(shown.find("\rphi: "), std::string::npos) << "a progress line: " << shown.substr(0, 200);
  EXPECT_EQ(shown.find('\033'), std::string::npos) << "an escape sequence on a dumb terminal";
  std::size_t previous = 0;  // the length of the text of the line before
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    const std::size_t end = shown.find('\r', at + 1);
    const std::string piece = shown.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (piece.compare(0, 5, "phi: ") != 0) continue;
    const std::size_t text = piece.find_last_not_of(' ') + 1;
    EXPECT_GE(piece.size(), previous) << "a rewrite leaves part of a longer line: " << piece;
    EXPECT_LT(piece.size(), 80u);
    previous = text;
  }
  const std::size_t last = shown.rfind('\r', shown.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(shown.substr(last), "\r" + std::string(shown.size() - last - 2, ' ') + "\r") << "cleared at the end";
  EXPECT_GE(shown.size() - last - 2, std::string("phi: 1% writing").size());
}

TEST(EndToEnd, ListingOnTheProgressTerminalStartsOnACleanLine) {
  const ScratchFolder folder;
  int status = -1;
  const std::string shown = runonterminal(folder, longrun, status, 80, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::size_t listing = shown.find("1.6180339887");
  ASSERT_NE(listing, std::string::npos);
  ASSERT_FALSE(progresslines(shown.substr(0, listing)).empty()) << "the run showed no progress before the listing";
  EXPECT_EQ(shown.substr(listing - 4, 4), "\r\033[K") << "the listing follows: " << shown.substr(listing - 60, 60);
  EXPECT_EQ(shown.find("phi: ", listing), std::string::npos) << "no progress after the listing began";
}

}  // namespace
