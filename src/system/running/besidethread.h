// One thread beside the work, for the transfers of scratch files that the work overlaps with its
// products and passes: its jobs run one at a time in the order they are asked for, so that the disk
// (which moves no more for transfers side by side) and the processors work at once. The thread
// lives as long as the process, and so do its buffers of direct transfers (first touches of 4 MiB
// cost several milliseconds here).
#pragma once

#include <exception>
#include <functional>
#include <utility>

// A job for the thread beside: run there once; done, and its fault where it threw, set after. One
// that goes out of scope while it runs (a fault on the caller's side) is waited for first, so that
// it never runs on what the caller has let go.
struct besidejob {
  explicit besidejob(std::function<void()> body) : run(std::move(body)) {}
  ~besidejob();
  besidejob(const besidejob&) = delete;
  besidejob& operator=(const besidejob&) = delete;

  std::function<void()> run;
  bool done = true;
  std::exception_ptr fault;
};

// Runs job on the thread beside after those asked before it, or here at once where that thread
// cannot start or this is it.
void runbeside(besidejob& job);

// Waits until job, run, is done; throws its fault.
void awaitbeside(besidejob& job);
