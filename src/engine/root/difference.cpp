#include "engine/root/difference.h"

#include <algorithm>
#include <cassert>

#include "engine/numbers/sharedpasses.h"
#include "engine/numbers/wrapped.h"
#include "engine/product/plan.h"
#include "engine/product/products.h"

std::size_t shorterlength(std::size_t length) {
  std::size_t shorter = 1;
  for (std::size_t power = 1; power < length; power *= 2) {
    for (std::size_t candidate : {power, 3 * power}) {
      if (candidate < length && candidate > shorter && transformlength(candidate) == candidate) shorter = candidate;
    }
  }
  return shorter;
}

squaremodulus modulusfor(std::size_t limbs) {
  const std::size_t shorter = shorterlength(transformlength(limbs));
  const squaremodulus modulus = limbs - shorter <= shorter / 8 ? squaremodulus{shorter, limbs - shorter}
                                                                : squaremodulus{transformlength(limbs), 0};
  // Past the longest transform the square is taken whole and folded: no length is shorter there.
  return modulus.length <= longesttransform() ? modulus : squaremodulus{limbs, 0};
}

namespace {

// v (len c) := u^2 mod 10^(19 c), from u's lowest c limbs (u has at least c).
void lowsquare(declimb* v, const declimb* u, std::size_t low) {
  bigblock<declimb> square(2 * low);
  decmul(square.data(), u, low, u, low);
  deccopyshared(v, square.data(), low);
}

// v (len c) := -v mod 10^(19 c).
void lownegate(declimb* v, std::size_t low) {
  decnineshared(v, v, low);
  static_cast<void>(decadd1(v, v, low, 1));
}

// x (len L + c) := the X below M = 10^(19 c) (10^(19 L) - 1) that is w, x's first L limbs (fully
// reduced), modulo 10^(19 L) - 1 and v (len c) modulo 10^(19 c), 1 <= c <= L. As 10^(19 c) divides
// 10^(19 L), X = w + (10^(19 L) - 1) t with t = (w - v) mod 10^(19 c): X = t 10^(19 L) + (w - t).
void joinlow(declimb* x, std::size_t length, const declimb* v, std::size_t low) {
  assert(low >= 1 && low <= length);
  bigblock<declimb> t(low);
  static_cast<void>(decsubshared(t.data(), x, low, v, low));
  const declimb borrow = decsubshared(x, x, length, t.data(), low);
  // t, less the borrow, above: copied in pieces, as its limbs are the block's first touch of them.
  deccopyshared(x + length, t.data(), low);
  assertnocarry(decsub1(x + length, x + length, low, borrow));
}

}  // namespace

void negatebelow(declimb* x, squaremodulus modulus) {
  const std::size_t limbs = modulus.length + modulus.low;
  decnineshared(x, x, limbs);
  if (modulus.low == 0) {
    wrapnormalise(x, limbs);
    return;
  }
  assertnocarry(decadd1(x, x, limbs, 1));
  assertnocarry(decsub1(x + modulus.low, x + modulus.low, modulus.length, 1));
}

bigblock<declimb> differencemod(squaremodulus modulus, const declimb* u, std::size_t n, declimb g, declimb f,
                                std::size_t j, std::size_t halvesfrom) {
  const std::size_t length = modulus.length;
  // Modulo 10^(19 c), f 10^(19 j) is 0. Taken first, so that its square's memory is free again
  // before the wrapped square's.
  bigblock<declimb> low(modulus.low);
  if (modulus.low != 0) {
    lowsquare(low.data(), u, modulus.low);
    if (g != 1) static_cast<void>(decmul1(low.data(), low.data(), modulus.low, g));
    lownegate(low.data(), modulus.low);
  }
  bigblock<declimb> x = decsquarewrapped(length, u, n, modulus.low, {}, halvesfrom);
  if (g != 1) {
    wrapnegmul1(x.data(), length, g);
  } else {
    wrapnegate(x.data(), length);
  }
  wrapaddlimb(x.data(), length, j % length, f);
  if (modulus.low != 0) joinlow(x.data(), length, low.data(), modulus.low);
  return x;
}
