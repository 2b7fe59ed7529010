#include "system/running/besidethread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct besidequeue {
  std::mutex lock;
  std::condition_variable asked;
  std::condition_variable finished;
  std::deque<besidejob*> jobs;
  bool started = false;
  bool failed = false;  // the thread could not start: every job runs where it is asked
};

// The queue, never destroyed: its thread is detached and may outlive the statics at exit.
besidequeue& thequeue() {
  static besidequeue* const queue = new besidequeue;
  return *queue;
}

thread_local bool onbeside = false;  // this thread is the thread beside

// job->run, its fault kept.
void runone(besidejob* job) {
  try {
    job->run();
  } catch (...) {
    job->fault = std::current_exception();
  }
}

// The thread beside: each job in turn, its end told to those who wait.
void runjobs(besidequeue& queue) {
  onbeside = true;
  std::unique_lock<std::mutex> guard(queue.lock);
  for (;;) {
    queue.asked.wait(guard, [&queue] { return !queue.jobs.empty(); });
    besidejob* const job = queue.jobs.front();
    queue.jobs.pop_front();
    guard.unlock();
    runone(job);
    guard.lock();
    job->done = true;
    queue.finished.notify_all();
  }
}

}  // namespace

void runbeside(besidejob& job) {
  besidequeue& queue = thequeue();
  job.done = false;
  job.fault = nullptr;
  if (!onbeside) {
    const std::lock_guard<std::mutex> guard(queue.lock);
    if (!queue.started && !queue.failed) {
      try {
        std::thread([&queue] { runjobs(queue); }).detach();
        queue.started = true;
      } catch (const std::system_error&) {
        queue.failed = true;
      }
    }
    if (queue.started) {
      queue.jobs.push_back(&job);
      queue.asked.notify_one();
      return;
    }
  }
  runone(&job);
  job.done = true;
}

namespace {

// Waits until job is done.
void waitfor(besidejob& job) {
  besidequeue& queue = thequeue();
  std::unique_lock<std::mutex> guard(queue.lock);
  queue.finished.wait(guard, [&job] { return job.done; });
}

}  // namespace

void awaitbeside(besidejob& job) {
  waitfor(job);
  if (job.fault) std::rethrow_exception(job.fault);
}

besidejob::~besidejob() { waitfor(*this); }
