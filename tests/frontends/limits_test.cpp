// The program against the limits a hostile user or a container sets: signals on any thread while
// the temporary file is made, the address-space limit at every thread count, a container's memory
// limit, and a container's share of the processors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

// Whether folder holds a file whose name begins with prefix.
bool holdsfile(const std::string& folder, const std::string& prefix) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A signal sent to the process while the temporary file is being made goes to whichever thread
// does not hold it; on every thread count, it removes the file and ends the process by itself.
TEST(Limits, SignalWhileTheTemporaryFileIsMadeLeavesNoFile) {
#if !defined(PHI_SLOWMKSTEMP)
  GTEST_SKIP() << "a statically linked program cannot take a preloaded mkstemp";
#else
  for (const char* threads : {"1", "4", "15"}) {
    SCOPED_TRACE(std::string("-T ") + threads);
    const ScratchFolder folder;
    const std::string target = folder.path() + "/out";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("LD_PRELOAD", PHI_SLOWMKSTEMP, 1);
      ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      ::execl(PHI_EXECUTABLE, PHI_EXECUTABLE, "-T", threads, "-o", target.c_str(), "1000000", nullptr);
      ::_exit(127);
    }
    // The file is made, and mkstemp has 1.5 s to go: the signal comes while it does.
    const auto begun = std::chrono::steady_clock::now();
    while (!holdsfile(folder.path(), ".phi-save-") && std::chrono::steady_clock::now() - begun < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(holdsfile(folder.path(), ".phi-save-")) << "the temporary file was never made";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
    EXPECT_EQ(folder.listing(), "");
  }
#endif
}

}  // namespace
