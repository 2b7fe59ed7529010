// Work shared out over threads: one pool for the whole process, whose threads sleep between jobs.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>

// The stack of each thread the program starts (the pool's, the progress line's): 8 MiB, whatever
// ulimit -s says, so that the address space they take is known before they start.
constexpr std::size_t threadstack = std::size_t{8} << 20;

// The processors the process may use: those its affinity mask allows (as taskset and a container's
// cpuset set it), or the processors' time its control groups' quota allows, rounded up to whole
// processors, where that is fewer; at least 1.
int processorsavailable();

// Runs the work on count threads from now on, the caller's included: 0 for processorsavailable().
void usethreads(int count);

// The number of threads the work runs on (1 or more), as usethreads set it; processorsavailable()
// until then.
int threadsinuse();

// The threads that can run at once: those in use or the processors, whichever are fewer.
int threadsatonce();

// Runs body(i) once for every i in [0, count), taken in turn by the caller and by those of the
// threadsinuse() - 1 threads of the pool that have no other work, and returns when all are done. A
// thread that cannot start leaves its share to those that run, and a later call tries again.
// Called from within a body, it shares its indices in the same way: the threads that finish the
// outer call's indices take the inner calls' (an index once begun is finished by its thread).
void parallelfor(std::size_t count, const std::function<void(std::size_t)>& body);

// Runs each task once, as parallelfor does.
void parallelinvoke(std::initializer_list<std::function<void()>> tasks);

// The piece of [0, count) that piece i of pieces takes: [first, first + size), the pieces in order
// and as even as can be.
struct piecerange {
  std::size_t first;
  std::size_t size;
};
piecerange pieceof(std::size_t count, std::size_t pieces, std::size_t i);

// The pieces a pass over count items is shared in: four a thread where two or more are in use, so
// that a thread slowed or woken late leaves its last pieces to the others, and none of fewer than
// least items (least >= 1); 1 on one thread or where count < 2 least.
std::size_t sharedpieces(std::size_t count, std::size_t least);

// Starts a thread of the pool running run, detached; throws std::system_error when it cannot.
// Tests replace it to see threads that cannot start.
extern void (*poolthreadstart)(const std::function<void()>& run);
