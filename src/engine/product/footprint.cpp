#include "engine/product/products.h"

#include <algorithm>

#include "engine/product/longproducts.h"
#include "engine/product/plan.h"
#include "engine/transform/levels.h"

namespace {

// The memory a wrapped product on primes in turn takes beside its block: one prime's residues (and
// the word above them) with their fractions, and the levels' tables and buffers.
std::size_t inturnwords(std::size_t length) { return length + 1 + (length + 7) / 8 + levelwords(length); }

// The memory squareinturn(w, length, u, n, halvesfrom) takes beside w.
std::size_t squareinturnwords(std::size_t length, std::size_t n, std::size_t halvesfrom) {
  if (!byhalves(length, halvesfrom)) return inturnwords(length);
  const std::size_t half = length / 2;
  const std::size_t first = squaresinturn(half, n, halvesfrom) ? squareinturnwords(half, n, halvesfrom) : inturnwords(half);
  return std::max(first, inturnwords(half));
}

}  // namespace

productwords productfootprint(std::size_t n, std::size_t m, bool square, std::size_t halvesfrom) {
  if (!fitsonetransform(n, m)) return {n + m, piecesfootprint(n, m, square, halvesfrom)};
  if (productbyhalvesfits(n, m, halvesfrom)) {
    // The block, and beside it the second half's residues (v's transform in the block), or the
    // first's, or a quarter's, with v's transform or fold.
    const std::size_t half = transformlength(n + m - 1) / 2;
    const std::size_t first = quartersinturn(half) ? half / 2 : half;
    return {2 * half + 3, std::max(inturnwords(half), (square ? 0 : first + 1) + inturnwords(first))};
  }
  if ((n < m ? n : m) < basecaseproduct) return {n + m, 0};
  const std::size_t length = transformlength(n + m - 1);
  const int primes = planfor(n < m ? n : m).primes;
  if (primes == 4) return {std::max(n + m, length), (square ? 0 : length) + inturnwords(length)};
  return {length * static_cast<std::size_t>(primes), (square ? 0 : length) + levelwords(length)};
}

productwords mulfootprint(std::size_t n, std::size_t m, bool square, std::size_t halvesfrom) {
  if (!fitsonetransform(n, m)) return {0, piecesfootprint(n, m, square, halvesfrom)};
  const productwords product = productfootprint(n, m, square, halvesfrom);
  return {0, (n < m ? n : m) < basecaseproduct ? 0 : product.held + product.beside};
}

productwords squarewrappedfootprint(std::size_t length, std::size_t n, std::size_t spare, std::size_t halvesfrom) {
  if (length > longesttransform()) return squarewrappedinpiecesfootprint(length, n, spare, halvesfrom);
  if (squaresinturn(length, n, halvesfrom)) return {length + 1 + spare, squareinturnwords(length, n, halvesfrom)};
  const int primes = planfor(std::min(n, length)).primes;
  if (n <= length && wrappedbyschoolbook(length, n, n)) return {length + 1 + spare, 2 * n};
  if (foldsasloaded(length, n, primes)) return {length + 1 + spare, inturnwords(length)};
  const std::size_t block = std::max(length * static_cast<std::size_t>(primes) + 1, length + 1 + spare);
  return {block, n > length && length < basecaseproduct ? 2 * length : levelwords(length)};
}
