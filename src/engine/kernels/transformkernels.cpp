/*
 * Picks the set of inner loops the transform runs and keeps the choice in one atomic pointer
 * shared by all threads. A read that finds no choice yet probes the processor, fastest set first,
 * and stores the result. A choice made by reference or by name replaces it for later reads.
 */
#include "engine/kernels/transformkernels.h"

#include <atomic>
#include <string>

#include "system/output/quoting.h"

namespace {

// The fastest kernels this processor runs.
const transformkernels& bestkernels() {
  if (const transformkernels* ifma = ifmakernels()) return *ifma;
  if (const transformkernels* avx2 = avx2kernels()) return *avx2;
  return portablekernels();
}

std::atomic<const transformkernels*> chosen{nullptr};

}  // namespace

const transformkernels& currentkernels() {
  const transformkernels* kernels = chosen.load(std::memory_order_acquire);
  if (kernels == nullptr) {
    kernels = &bestkernels();
    chosen.store(kernels, std::memory_order_release);
  }
  return *kernels;
}

// Only the address is kept, so kernels must outlive its use.
void usekernels(const transformkernels& kernels) { chosen.store(&kernels, std::memory_order_release); }

std::string usekernelsnamed(const std::string& name) {
  // Every set built into this phi, by the name it goes by, and the kernels where the processor runs
  // them.
  struct known {
    const char* name;
    const transformkernels* (*runnable)();
  };
  // The vector sets are listed only on x86-64; elsewhere their names count as unknown rather than
  // as unrunnable.
  const known sets[] = {
      {"portable", [] { return &portablekernels(); }},
#if defined(__x86_64__)
      {"avx2", avx2kernels},
      {"avx512ifma", ifmakernels},
#endif
  };
  std::string names;
  for (const known& set : sets) {
    if (name == set.name) {
      const transformkernels* const kernels = set.runnable();
      if (kernels == nullptr) return "this processor cannot run the " + name + " kernels";
      usekernels(*kernels);
      return "";
    }
    names += (names.empty() ? "" : ", ") + std::string(set.name);
  }
  return "no kernels named " + quoted(name) + " (" + names + ")";
}
