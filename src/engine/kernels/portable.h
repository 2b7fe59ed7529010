// The portable kernels' passes, which the other sets take for what their vectors leave over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernels/transformkernels.h"

// The index of 1 / s_k up to sign.
inline std::size_t mirror(std::size_t k) {
  return k == 0 ? 0 : 3 * (std::size_t{1} << (63 - __builtin_clzll(k))) - 1 - k;
}

// The passes of the portable kernels, as transformkernels describes each.
void forwardportable(std::uint64_t* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f);
void inverseportable(std::uint64_t* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f);
void radix3portable(std::uint64_t* x, std::size_t n, std::size_t third, const kernelfield& f, const kernelconstant& w1,
                    const kernelconstant& w2);
void pointwiseportable(std::uint64_t* x, const std::uint64_t* y, std::size_t n, const kernelfield& f,
                       const kernelconstant& scale);
void garnerportable(const std::uint64_t* residues, std::size_t stride, std::size_t n, int primes,
                    const garnerconstants& g, std::uint64_t* digits, std::size_t step);
void loadportable(std::uint64_t* x, const std::uint64_t* u, std::size_t n, bool balanced, std::uint64_t carry, bool top,
                  const kernelfield& f);
