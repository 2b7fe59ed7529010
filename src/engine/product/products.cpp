#include "engine/product/products.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/numbers/wrapped.h"
#include "engine/product/convolution.h"
#include "engine/product/inturn.h"
#include "engine/product/longproducts.h"
#include "engine/product/plan.h"
#include "engine/product/recombination.h"

namespace {

// The product of u (len n) and v (len m) by the transform as plan takes it (primes 0: as the sizes
// take it), in the first n + m limbs of the block of its residues. The carries run over the
// residues themselves: the first prime's residue at a position is read before the limb there is
// written, and the one limb past the transform's length, a carry alone, once all are read. Four
// primes take one array of residues in turn beside the block (see convolveinturn), and v's
// transform one more: the product's coefficients are below P / 4, as the cyclic convolution of
// length at least n + m - 1 does not wrap.
bigblock<declimb> transformproduct(const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                                   transformplan plan) {
  assert(n >= 1 && m >= 1);
  const std::size_t length = transformlength(n + m - 1);
  assert(length <= maxtransformlength);
  if (plan.primes == 0) plan = planfor(n < m ? n : m);
  u64 top[4];
  if (plan.primes == 4) {
    bigblock<declimb> w(std::max(n + m, length));
    bigblock<u64> other(u == v ? 0 : length);
    convolveinturn(w.data(), top, length, u, n, v, m, false, u == v ? nullptr : other.data());
    if (n + m > length) w[length] = top[0];
    assert((n + m > length || top[0] == 0) && top[1] == 0 && top[2] == 0 && top[3] == 0);
    return w;
  }
  bigblock<u64> residues(length * static_cast<std::size_t>(plan.primes));
  convolve(residues.data(), length, plan, u, n, v, m);
  const std::size_t carried = std::min(n + m, length);
  carryinto(residues.data(), carried, residues.data(), length, plan.primes, top, carrypieces(carried));
  if (plan.balanced) unbias(residues.data(), carried, top);
  if (n + m > length) residues[length] = top[0];
  assert((n + m > length || top[0] == 0) && top[1] == 0 && top[2] == 0 && top[3] == 0);
  return residues;
}

// The product of u (len n) and v (len m), n, m <= L + 1, modulo 10^(19 L) - 1 (fully reduced, in
// the first L limbs), in a block of at least L + 1 + spare limbs, on the transform of length L as
// plan takes it (primes 0: as the sizes take it). With u = u' + a 10^(19 L) and v = v' + b 10^(19 L),
// the product is u'v' + a v' + b u' + ab modulo 10^(19 L) - 1: the transform takes u'v', and the
// rest are linear passes (addtoplimbs). A square (v is u) takes one forward transform a prime.
bigblock<declimb> wrappedproduct(std::size_t length, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                                 std::size_t spare, transformplan plan) {
  assert(length == transformlength(length) && n >= 1 && m >= 1 && n <= length + 1 && m <= length + 1);
  const std::size_t un = std::min(n, length);
  const std::size_t vm = std::min(m, length);
  const bool small = wrappedbyschoolbook(length, n, m);
  if (plan.primes == 0) plan = planfor(std::min(un, vm));
  // Four primes take one array of residues in turn, beside the block, and v's transform in the
  // block's upper part.
  const bool inturn = plan.primes == 4;
  const std::size_t slots = inturn ? (u == v ? 0 : 2 * length + 1) : length * static_cast<std::size_t>(plan.primes) + 1;
  bigblock<declimb> residues(small ? length + 1 + spare : std::max(slots, length + 1 + spare));
  declimb* const w = residues.data();
  if (small) {
    std::vector<declimb> whole(n + m);
    decmul(whole.data(), u, n, v, m);
    wrapfold(w, length, whole.data(), n + m);
    return residues;
  }
  u64 top[4];
  if (inturn) {
    u64* const other = u == v ? nullptr : w + length + 1;
    convolveinturn(w, top, length, u, un, u == v ? u : v, u == v ? un : vm, false, other);
  } else {
    convolve(w, length, plan, u, un, u == v ? u : v, u == v ? un : vm);
    carryinto(w, length, w, length, plan.primes, top, carrypieces(length));
  }
  settlewrapped(w, length, top, false, biasfor(plan.primes));
  addtoplimbs(w, length, u, n, v, m, false);
  return residues;
}

// u (len n) * v (len m), n, m <= h + 1, L = transformlength(n + m - 1) = 2h, in the first n + m
// limbs of the block returned: X, the product modulo 10^(19 L) - 1 from its halves modulo
// 10^(19 h) - 1 and + 1 (joinhalves), and P = X + q (10^(19 L) - 1) with q = floor(P / (10^(19 L) - 1)),
// 0 unless n + m = L + 1, and then below 10^19 as P <= 10^(19 (L + 1)) - 10^(19 n) - 10^(19 m) + 1;
// as 10^(19 L) - 1 is -1 modulo 10^19, q = X - P modulo 10^19, P's lowest limb being u_0 v_0's.
// The halves are taken in turn in the block (halvesinturn), on the primes inturnprimes gives them.
bigblock<declimb> productbyhalves(const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  const std::size_t length = transformlength(n + m - 1);
  const std::size_t half = length / 2;
  declimb lowest = 0;
  static_cast<void>(decsplit(u128{u[0]} * v[0], lowest));
  bigblock<declimb> w(length + 3);
  halvesinturn(w.data(), half, u, n, v, m, inturnprimes(std::min({n, m, half})));
  joinhalves(w.data(), w.data(), half);
  w[length] = 0;
  if (n + m > length) {
    const declimb q = w[0] >= lowest ? w[0] - lowest : w[0] + (decbase - lowest);
    w[length] = q;
    assertnocarry(decsub1(w.data(), w.data(), length + 1, q));
  }
  return w;
}

// u (len n, n > L) squared modulo 10^(19 L) - 1 (fully reduced, in the first L limbs), in a block
// of at least L + 1 + spare limbs: the operand folded first into the last prime's slot, which that
// prime, transformed last, reads position by position before it writes there. A short one is
// squared whole. Four primes take it in turn instead, folded as it is loaded (see foldsasloaded).
bigblock<declimb> squarefolded(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                               transformplan plan) {
  assert(n > length);
  if (plan.primes == 0) plan = planfor(length);
  if (foldsasloaded(length, n, plan.primes)) {
    bigblock<declimb> residues(length + 1 + spare);
    wrappedinturn(residues.data(), length, u, n, u, n, false, nullptr, 4);
    return residues;
  }
  const std::size_t slots = length * static_cast<std::size_t>(plan.primes);
  bigblock<declimb> residues(std::max(slots + 1, length + 1 + spare));
  declimb* const w = residues.data();
  declimb* const last = foldinto(w + slots - length, length, u, n, false);
  if (length < basecaseproduct) {
    std::vector<declimb> whole(2 * length);
    decmul(whole.data(), last, length, last, length);
    wrapfold(w, length, whole.data(), 2 * length);
    return residues;
  }
  convolve(w, length, plan, last, length, last, length);
  u64 top[4];
  carryinto(w, length, w, length, plan.primes, top, carrypieces(length));
  settlewrapped(w, length, top, false, biasfor(plan.primes));
  return residues;
}

}  // namespace

void decmulbytransform(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                       transformplan plan) {
  const bigblock<declimb> product = transformproduct(u, n, v, m, plan);
  std::copy(product.data(), product.data() + n + m, w);
}

bigblock<declimb> decproduct(const declimb* u, std::size_t n, const declimb* v, std::size_t m, std::size_t halvesfrom) {
  if (!fitsonetransform(n, m)) {
    bigblock<declimb> w(n + m);
    decmulinpieces(w.data(), u, n, v, m, halvesfrom);
    return w;
  }
  if (productbyhalvesfits(n, m, halvesfrom)) return productbyhalves(u, n, v, m);
  if ((n < m ? n : m) >= basecaseproduct) return transformproduct(u, n, v, m, {});
  bigblock<declimb> w(n + m);
  decmulbasecase(w.data(), u, n, v, m);
  return w;
}

void decmul(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  assert(!decoverlap(w, n + m, u, n) && !decoverlap(w, n + m, v, m));
  if ((n < m ? n : m) < basecaseproduct) {
    decmulbasecase(w, u, n, v, m);
  } else if (!fitsonetransform(n, m)) {
    decmulinpieces(w, u, n, v, m, halvesfromnow());
  } else {
    decmulbytransform(w, u, n, v, m);
  }
}

bigblock<declimb> decmulnegawrapped(std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                                    std::size_t m, std::size_t spare, int primes) {
  assert(length == transformlength(length) && n >= 1 && m >= 1);
  bigblock<declimb> w(length + 1 + spare);
  if (wrappedbyschoolbook(length, n, m)) {
    // The whole product of the folded operands, folded.
    std::vector<declimb> foldedu(length + 1);
    std::vector<declimb> foldedv(length + 1);
    std::vector<declimb> whole(2 * length + 2);
    decmul(whole.data(), foldinto(foldedu.data(), length, u, n, true), std::min(n, length + 1),
           foldinto(foldedv.data(), length, v, m, true), std::min(m, length + 1));
    negafold(w.data(), length, whole.data(), std::min(n, length + 1) + std::min(m, length + 1));
    return w;
  }
  bigblock<u64> other(u == v ? 0 : length + 1);
  if (primes == 0) primes = inturnprimes(std::min({n, m, length}));
  wrappedinturn(w.data(), length, u, n, v, m, true, other.data(), primes);
  return w;
}

bigblock<declimb> decsquarewrapped(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                                   transformplan plan, std::size_t halvesfrom) {
  assert((length > longesttransform() || length == transformlength(length)) && n >= 1);
  if (length > longesttransform()) return decsquarewrappedinpieces(length, u, n, spare, halvesfrom);
  if (plan.primes == 0 && squaresinturn(length, n, halvesfrom)) {
    bigblock<declimb> w(length + 1 + spare);
    squareinturn(w.data(), length, u, n, halvesfrom);
    return w;
  }
  if (n <= length) return wrappedproduct(length, u, n, u, n, spare, plan);
  // An operand longer than the modulus is folded into it first, as 10^(19 length) is 1 modulo it.
  return squarefolded(length, u, n, spare, plan);
}
