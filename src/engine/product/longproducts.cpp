#include "engine/product/longproducts.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <tuple>
#include <utility>

#include "engine/numbers/sharedpasses.h"
#include "engine/numbers/wrapped.h"
#include "engine/product/plan.h"
#include "engine/product/products.h"

namespace {

// The length of u's parts where v (len m) is at most half as long as u: as long as a product with
// v fits the longest transform, and never shorter than v.
std::size_t partlength(std::size_t m) {
  const std::size_t longest = longesttransform();
  return m < longest / 2 ? longest + 1 - m : m;
}

// Where u (len n, n >= m) is split for Karatsuba's halves: at h = ceil(n / 2), when v (len m) is
// longer than h; parts of partlength(m) otherwise.
std::size_t halfof(std::size_t n) { return (n + 1) / 2; }

// w := u (len n) * v (len m), n >= m, by the parts of u (see partlength): the first part's product
// in w, each other's beside it, then added into w.
void partsproduct(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                  std::size_t halvesfrom) {
  const std::size_t part = partlength(m);
  const std::size_t first = std::min(part, n);
  decmulinpieces(w, u, first, v, m, halvesfrom);
  deczeroshared(w + first + m, n - first);
  bigblock<declimb> t(std::min(part, n - first) + m);
  for (std::size_t at = first; at < n; at += part) {
    const std::size_t c = std::min(part, n - at);
    decmulinpieces(t.data(), u + at, c, v, m, halvesfrom);
    assertnocarry(decaddshared(w + at, w + at, n + m - at, t.data(), c + m));
  }
}

// w := u (len n) * v (len m), h < m <= n for h = halfof(n), by Karatsuba's halves: u = u0 + u1 B^h
// and v = v0 + v1 B^h, B = 10^19, and z1 = (u0 + u1)(v0 + v1) - u0 v0 - u1 v1 = u0 v1 + u1 v0,
// below 2 B^n, added to u0 v0 + u1 v1 B^(2h) at B^h. z1's operands and product come first, beside
// w, while w holds nothing yet.
void halvesproduct(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                   std::size_t halvesfrom) {
  const std::size_t h = halfof(n);
  assert(h < m && m <= n);
  const bool square = u == v;
  bigblock<declimb> z1(2 * h + 2);
  {
    bigblock<declimb> su(h + 1);
    su[h] = decaddshared(su.data(), u, h, u + h, n - h);
    if (square) {
      decmulinpieces(z1.data(), su.data(), h + 1, su.data(), h + 1, halvesfrom);
    } else {
      bigblock<declimb> sv(h + 1);
      sv[h] = decaddshared(sv.data(), v, h, v + h, m - h);
      decmulinpieces(z1.data(), su.data(), h + 1, sv.data(), h + 1, halvesfrom);
    }
  }
  decmulinpieces(w, u, h, v, h, halvesfrom);
  decmulinpieces(w + 2 * h, u + h, n - h, v + h, m - h, halvesfrom);
  assertnocarry(decsubshared(z1.data(), z1.data(), 2 * h + 2, w, 2 * h));
  assertnocarry(decsubshared(z1.data(), z1.data(), 2 * h + 2, w + 2 * h, n + m - 2 * h));
  std::size_t used = 2 * h + 2;
  while (used > 0 && z1[used - 1] == 0) --used;
  assert(used <= n + m - h);
  if (used > 0) assertnocarry(decaddshared(w + h, w + h, n + m - h, z1.data(), used));
}

// A product's sizes, for the footprint's memo: n, m and whether a square.
using productshape = std::tuple<std::size_t, std::size_t, bool>;

// piecesfootprint, its shapes met before in known: the pieces' sizes at each depth differ by a few
// limbs, so that few shapes recur.
std::size_t piecesfootprint(std::size_t n, std::size_t m, bool square, std::size_t halvesfrom,
                            std::map<productshape, std::size_t>& known) {
  if (n < m) std::swap(n, m);
  if (fitsonetransform(n, m)) {
    if (m < basecaseproduct) return 0;
    const productwords words = productfootprint(n, m, square, halvesfrom);
    return words.held + words.beside;
  }
  const productshape shape{n, m, square};
  const auto found = known.find(shape);
  if (found != known.end()) return found->second;
  std::size_t most = 0;
  const std::size_t h = halfof(n);
  if (m <= h) {
    const std::size_t part = partlength(m);
    const std::size_t first = std::min(part, n);
    const std::size_t c = std::min(part, n - first);
    most = piecesfootprint(first, m, false, halvesfrom, known);
    if (c > 0) {
      // Every part but the last is as long as the first.
      most = std::max(most, c + m + piecesfootprint(c, m, false, halvesfrom, known));
      const std::size_t last = (n - first) % part;
      if (last != 0) most = std::max(most, c + m + piecesfootprint(last, m, false, halvesfrom, known));
    }
  } else {
    const std::size_t z1 = 2 * h + 2;
    const std::size_t sums = (square ? 1 : 2) * (h + 1);
    most = z1 + sums + piecesfootprint(h + 1, h + 1, square, halvesfrom, known);
    most = std::max(most, z1 + piecesfootprint(h, h, square, halvesfrom, known));
    most = std::max(most, z1 + piecesfootprint(n - h, m - h, square, halvesfrom, known));
  }
  known.emplace(shape, most);
  return most;
}

}  // namespace

void decmulinpieces(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                    std::size_t halvesfrom) {
  assert(n >= 1 && m >= 1 && !decoverlap(w, n + m, u, n) && !decoverlap(w, n + m, v, m));
  if (n < m) {
    std::swap(u, v);
    std::swap(n, m);
  }
  if (!fitsonetransform(n, m)) {
    if (m <= halfof(n)) {
      partsproduct(w, u, n, v, m, halvesfrom);
    } else {
      halvesproduct(w, u, n, v, m, halvesfrom);
    }
  } else if (m < basecaseproduct) {
    decmulbasecase(w, u, n, v, m);
  } else {
    const bigblock<declimb> product = decproduct(u, n, v, m, halvesfrom);
    deccopyshared(w, product.data(), n + m);
  }
}

std::size_t piecesfootprint(std::size_t n, std::size_t m, bool square, std::size_t halvesfrom) {
  std::map<productshape, std::size_t> known;
  return piecesfootprint(n, m, square, halvesfrom, known);
}

namespace {

// The half h = ceil(L / 2) a wrapped square past the longest transform splits its operand at, and
// the block beside it: u1^2 shifted by 2h - L, or 2 u0 u1 with its carry, at most L + 1 limbs.
std::size_t wrappedhalf(std::size_t length) { return (length + 1) / 2; }

std::size_t besidewords(std::size_t length, std::size_t n) {
  const std::size_t h = wrappedhalf(length);
  return n <= h ? 0 : std::max(2 * (n - h) + 2 * h - length, n + 1);
}

}  // namespace

bigblock<declimb> decsquarewrappedinpieces(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                                           std::size_t halvesfrom) {
  assert(n >= 1);
  if (n > length) {
    // 10^(19 L) is 1 modulo 10^(19 L) - 1.
    bigblock<declimb> folded(length);
    return decsquarewrappedinpieces(length, foldinto(folded.data(), length, u, n, false), length, spare, halvesfrom);
  }
  const std::size_t h = wrappedhalf(length);
  const std::size_t low = std::min(n, h);
  bigblock<declimb> w(std::max(length + 1 + spare, 2 * low));
  decmulinpieces(w.data(), u, low, u, low, halvesfrom);
  if (2 * low > length) {
    wrapadd(w.data(), length, w.data() + length, 2 * low - length);
  } else {
    deczeroshared(w.data() + 2 * low, length - 2 * low);
    wrapnormalise(w.data(), length);
  }
  if (n == low) return w;
  const std::size_t high = n - h;
  bigblock<declimb> t(besidewords(length, n));
  // u1^2 10^(19 (2h - L)): 2h - L is 0 or 1, the limb below it then 0.
  const std::size_t shift = 2 * h - length;
  if (shift != 0) t[0] = 0;
  decmulinpieces(t.data() + shift, u + h, high, u + h, high, halvesfrom);
  wrapadd(w.data(), length, t.data(), 2 * high + shift);
  // 2 u0 u1 10^(19 h), its carry out of n limbs above them, or, at L limbs, where 10^(19 L) is 1:
  // at h, as the rest.
  decmulinpieces(t.data(), u, h, u + h, high, halvesfrom);
  const declimb carry = decaddshared(t.data(), t.data(), n, t.data(), n);
  std::size_t used = n;
  if (n < length) {
    t[n] = carry;
    used = n + 1;
  } else if (carry != 0) {
    wrapaddlimb(w.data(), length, h, carry);
  }
  wrapaddshifted(w.data(), length, t.data(), used, h);
  return w;
}

productwords squarewrappedinpiecesfootprint(std::size_t length, std::size_t n, std::size_t spare,
                                            std::size_t halvesfrom) {
  if (n > length) {
    productwords words = squarewrappedinpiecesfootprint(length, length, spare, halvesfrom);
    words.beside += length;  // the fold
    return words;
  }
  const std::size_t h = wrappedhalf(length);
  const std::size_t low = std::min(n, h);
  productwords words{std::max(length + 1 + spare, 2 * low), piecesfootprint(low, low, true, halvesfrom)};
  if (n > h) {
    const std::size_t beside = besidewords(length, n);
    words.beside = std::max({words.beside, beside + piecesfootprint(n - h, n - h, true, halvesfrom),
                             beside + piecesfootprint(h, n - h, false, halvesfrom)});
  }
  return words;
}
