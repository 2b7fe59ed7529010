#include "threads.h"

#include <sched.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

void (*poolthreadstart)(const std::function<void()>& run) = [](const std::function<void()>& run) {
  std::thread(run).detach();
};

namespace {

// The pool: its threads, numbered from 1 (the caller of a job is thread 0), and the job they share.
struct pool {
  std::mutex lock;
  std::condition_variable posted;    // a job is posted
  std::condition_variable finished;  // the last helper has left the job
  std::mutex joblock;                // held by the caller of the job that runs
  int started = 0;                   // threads running, numbered 1 .. started
  int inuse = 0;                     // threads the work runs on, the caller's included; 0 until set
  // The job, while posted: body over [0, count), its next index, and the helpers within it.
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::uint64_t generation = 0;
  int helping = 0;
};

pool& thepool() {
  static pool* const kept = new pool;  // outlives the statics, for the detached threads
  return *kept;
}

// Whether this thread is running a job's body, as its caller or as a helper.
thread_local bool injob = false;

// Takes indices of the job in turn until none is left.
void takeshare(pool& p, const std::function<void(std::size_t)>& body, std::size_t count) {
  injob = true;
  for (std::size_t i; (i = p.next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
  injob = false;
}

// The life of pool thread number: each job posted after it started, while number is in use.
void helperloop(pool& p, int number) {
  std::unique_lock<std::mutex> guard(p.lock);
  std::uint64_t seen = p.generation;
  for (;;) {
    p.posted.wait(guard, [&] { return p.generation != seen && p.body != nullptr; });
    seen = p.generation;
    if (number >= p.inuse) continue;
    ++p.helping;
    const std::function<void(std::size_t)>* const body = p.body;
    const std::size_t count = p.count;
    guard.unlock();
    takeshare(p, *body, count);
    guard.lock();
    if (--p.helping == 0) p.finished.notify_one();
  }
}

// Starts pool threads until wanted run, as far as they can start. The lock is held.
void startthreads(pool& p, int wanted) {
  while (p.started < wanted) {
    const int number = p.started + 1;
    try {
      poolthreadstart([&p, number] { helperloop(p, number); });
    } catch (const std::system_error&) {
      return;  // the threads that run take this one's share
    }
    p.started = number;
  }
}

}  // namespace

int processorsavailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

void usethreads(int count) {
  assert(count >= 0);
  pool& p = thepool();
  const std::lock_guard<std::mutex> guard(p.lock);
  p.inuse = count == 0 ? processorsavailable() : count;
}

int threadsinuse() {
  pool& p = thepool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (p.inuse == 0) p.inuse = processorsavailable();
  return p.inuse;
}

void parallelfor(std::size_t count, const std::function<void(std::size_t)>& body) {
  pool& p = thepool();
  std::unique_lock<std::mutex> job(p.joblock, std::defer_lock);
  if (count <= 1 || injob || threadsinuse() < 2 || !job.try_lock()) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::unique_lock<std::mutex> guard(p.lock);
  startthreads(p, p.inuse - 1);
  p.body = &body;
  p.count = count;
  p.next.store(0, std::memory_order_relaxed);
  ++p.generation;
  guard.unlock();
  p.posted.notify_all();
  takeshare(p, body, count);
  guard.lock();
  p.finished.wait(guard, [&] { return p.helping == 0; });
  p.body = nullptr;
}

void parallelinvoke(std::initializer_list<std::function<void()>> tasks) {
  const std::function<void()>* const first = tasks.begin();
  parallelfor(tasks.size(), [first](std::size_t i) { first[i](); });
}

piecerange pieceof(std::size_t count, std::size_t pieces, std::size_t i) {
  assert(pieces >= 1 && i < pieces);
  const std::size_t base = count / pieces;
  const std::size_t longer = count % pieces;  // the first ones take one more
  return {i * base + (i < longer ? i : longer), base + (i < longer ? 1 : 0)};
}
