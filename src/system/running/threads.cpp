#include "system/running/threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "system/running/controlgroups.h"

void (*poolthreadstart)(const std::function<void()>& run) = [](const std::function<void()>& run) {
  std::thread(run).detach();
};

namespace {

// Every thread started from now on, std::thread's too, takes threadstack: set before main.
const bool stacksset = [] {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  const bool set = ::pthread_attr_setstacksize(&attributes, threadstack) == 0 &&
                   ::pthread_setattr_default_np(&attributes) == 0;
  ::pthread_attr_destroy(&attributes);
  return set;
}();

// A call of parallelfor: body over [0, count), its next index, and the pool's threads within it
// (under the pool's lock).
struct job {
  const std::function<void(std::size_t)>* body;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  int helping = 0;
};

// The pool: its threads, numbered from 1 (the caller of a job is not one of them), and the jobs
// posted, the oldest first, which any of its threads may join while they have indices left.
struct pool {
  std::mutex lock;
  std::condition_variable posted;    // a job is posted, or the threads in use changed
  std::condition_variable finished;  // the last helper has left a job
  std::condition_variable parked;    // the threads in use changed
  int started = 0;                   // threads running, numbered 1 .. started
  int inuse = 0;                     // threads the work runs on, the first caller's included; 0 until set
  int idle = 0;                      // threads in use waiting for a job
  std::vector<job*> jobs;
};

pool& thepool() {
  static pool* const kept = new pool;  // outlives the statics, for the detached threads
  return *kept;
}

// Takes indices of j in turn until none is left.
void takeshare(job& j) {
  for (std::size_t i; (i = j.next.fetch_add(1, std::memory_order_relaxed)) < j.count;) (*j.body)(i);
}

// The oldest job posted with indices left, or null. The lock is held.
job* openjob(pool& p) {
  for (job* j : p.jobs) {
    if (j->next.load(std::memory_order_relaxed) < j->count) return j;
  }
  return nullptr;
}

// Releases the lock held by guard, then wakes waiting threads for j, each of which wakes as many
// again when it takes a share: two at the most, so that the wake-ups spread over the threads
// rather than delay the caller, and none beyond the indices left.
void wakefor(pool& p, const job& j, std::unique_lock<std::mutex>& guard) {
  const std::size_t taken = j.next.load(std::memory_order_relaxed);
  const std::size_t left = taken < j.count ? j.count - taken : 0;
  const std::size_t woken = std::min<std::size_t>({2, left > 1 ? left - 1 : 0, static_cast<std::size_t>(p.idle)});
  guard.unlock();
  for (std::size_t i = 0; i < woken; ++i) p.posted.notify_one();
}

// The life of pool thread number: the jobs with indices left, while number is in use, and parked
// while it is not. A body that calls parallelfor posts a job of its own, which the threads without
// work join.
void helperloop(pool& p, int number) {
  std::unique_lock<std::mutex> guard(p.lock);
  for (;;) {
    if (number >= p.inuse) {
      p.parked.wait(guard, [&] { return number < p.inuse; });
      continue;
    }
    job* j = nullptr;
    ++p.idle;
    p.posted.wait(guard, [&] { return number >= p.inuse || (j = openjob(p)) != nullptr; });
    --p.idle;
    if (j == nullptr) continue;
    ++j->helping;
    wakefor(p, *j, guard);
    takeshare(*j);
    guard.lock();
    if (--j->helping == 0) p.finished.notify_all();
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
  // A container's quota of the processors' time, read once: it does not change under a run.
  static const int quota = processorquota(groupsources{});
  cpu_set_t set;
  CPU_ZERO(&set);
  int count = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    count = CPU_COUNT(&set);
  } else {
    const unsigned hardware = std::thread::hardware_concurrency();
    count = hardware > 0 ? static_cast<int>(hardware) : 1;
  }
  return quota > 0 ? std::min(count, quota) : count;
}

void usethreads(int count) {
  assert(count >= 0);
  pool& p = thepool();
  const std::lock_guard<std::mutex> guard(p.lock);
  p.inuse = count == 0 ? processorsavailable() : count;
  p.posted.notify_all();
  p.parked.notify_all();
}

int threadsinuse() {
  pool& p = thepool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (p.inuse == 0) p.inuse = processorsavailable();
  return p.inuse;
}

int threadsatonce() { return std::min(threadsinuse(), processorsavailable()); }

void parallelfor(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count <= 1 || threadsinuse() < 2) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  pool& p = thepool();
  job j;
  j.body = &body;
  j.count = count;
  std::unique_lock<std::mutex> guard(p.lock);
  startthreads(p, p.inuse - 1);
  p.jobs.push_back(&j);
  wakefor(p, j, guard);
  takeshare(j);
  guard.lock();
  p.jobs.erase(std::find(p.jobs.begin(), p.jobs.end(), &j));
  p.finished.wait(guard, [&] { return j.helping == 0; });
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

std::size_t sharedpieces(std::size_t count, std::size_t least) {
  assert(least >= 1);
  const auto threads = static_cast<std::size_t>(threadsinuse());
  return threads < 2 ? 1 : std::max<std::size_t>(1, std::min(4 * threads, count / least));
}
