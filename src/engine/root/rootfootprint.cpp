#include "engine/root/sqrt5.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/product/products.h"
#include "engine/root/difference.h"
#include "engine/root/newton.h"

namespace {

// The words of big blocks a model of the computation holds now, and the most it has held at once.
struct ledger {
  std::size_t now = 0;
  std::size_t peak = 0;
};

// l holds words more.
void take(ledger& l, std::size_t words) {
  l.now += words;
  l.peak = std::max(l.peak, l.now);
}

// l holds words fewer; it held them.
void give(ledger& l, std::size_t words) {
  assert(words <= l.now);
  l.now -= words;
}

// l runs a call that takes w: its beside words while it runs, its held ones after.
void call(ledger& l, productwords w) {
  take(l, w.held + w.beside);
  give(l, w.beside);
}

// l runs differencemod(modulus, u, n, ..., halvesfrom) as that function takes its blocks; returns
// the words of the block it returns, which l still holds.
std::size_t differencewords(ledger& l, squaremodulus modulus, std::size_t n, std::size_t halvesfrom) {
  const std::size_t low = modulus.low;
  take(l, low);
  if (low != 0) {
    take(l, 2 * low);  // lowsquare's square
    call(l, mulfootprint(low, low, true, halvesfrom));
    give(l, 2 * low);
  }
  const productwords square = squarewrappedfootprint(modulus.length, n, low, halvesfrom);
  call(l, square);
  take(l, low);  // joinlow's t
  give(l, low);
  give(l, low);
  return square.held;
}

// l, holding y (len k), runs newtonstep(y, k, next, halvesfrom), for the longest E there can be and for the
// shortest, whichever takes the larger product; on return l holds y (len next).
void newtonwords(ledger& l, std::size_t k, std::size_t next, std::size_t halvesfrom) {
  const squaremodulus modulus = modulusfor(k + 2);
  const std::size_t eblock = k + 1;
  take(l, eblock);
  give(l, differencewords(l, modulus, k, halvesfrom));
  productwords product;
  for (std::size_t elength : {std::size_t{1}, k + 1}) {
    const std::size_t dropped = std::min(2 * k - 1 - next, elength - 1);
    const std::size_t n = k - dropped;
    const std::size_t m = elength - dropped;
    const productwords words = productfootprint(n, m, false, halvesfrom);
    if (words.held + words.beside > product.held + product.beside) product = words;
  }
  call(l, product);
  give(l, eblock);
  take(l, next);
  give(l, k);
  give(l, product.held);
}

// l runs newtoninverse(y, k, halvesfrom); on return it holds y.
void inversewords(ledger& l, std::size_t k, std::size_t halvesfrom) {
  const std::vector<std::size_t> schedule = scheduleof(k);
  take(l, schedule.back());
  for (std::size_t i = schedule.size() - 1; i-- > 0;) newtonwords(l, schedule[i + 1], schedule[i], halvesfrom);
}

}  // namespace

rootfootprint sqrt5footprint(std::size_t k) {
  assert(k >= 1);
  const std::size_t halvesfrom = roothalvesfor(k);
  ledger l;
  inversewords(l, k + 1, halvesfrom);
  // The root in y's block, and the check.
  give(l, differencewords(l, modulusfor(k + 2), k + 1, halvesfrom));
  return {std::uint64_t{l.peak} * sizeof(declimb)};
}

std::uint64_t inversepeakbytes(std::size_t k, std::size_t halvesfrom) {
  ledger l;
  inversewords(l, k, halvesfrom);
  return std::uint64_t{l.peak} * sizeof(declimb);
}
