/*
 * Does the arithmetic of a digit-by-digit square root on decimal cells. Products from multiply are
 * weighed against the remainder by isbigger, then diff subtracts the chosen one, calling balance
 * where a cell is too small. Lengths must stay exact, since isbigger compares them before any
 * digit.
 */
#include "described/bignum.h"

#include <algorithm>
#include <cassert>

void clean(bignum* n) {
  // Summed in 64 bits, so a huge DecPlace cannot overflow before the clamp.
  const std::int64_t cells = std::clamp<std::int64_t>(std::int64_t{DecPlace} + 2, 0, bignumcapacity);
  std::fill(n->digit, n->digit + cells, 0);
  n->len = 0;
}

void multiply(bignum* a, bignum* b, std::int32_t x) {
  assert(x >= 0 && a->len >= 1);
  if (x == 0) {
    clean(b);
    b->len = 1;
    return;
  }
  const std::int32_t cells = a->len;
  std::int32_t carry = 0;
  for (std::int32_t i = 0; i < cells; ++i) {
    const std::int32_t value = a->digit[i] * x + carry;
    carry = value / 10;
    b->digit[i] = value % 10;
  }
  if (carry == 0) {
    b->len = cells;
    return;
  }
  assert(cells < bignumcapacity && carry < 10);
  // The cell past a's top is 0, leaving the carry alone: 45 * 20 carries 10, then 9, giving 900.
  b->digit[cells] = (a->digit[cells] * x + carry) % 10;
  b->len = cells + 1;
}

bool isbigger(const bignum* a, const bignum* b) {
  if (a->len != b->len) return a->len > b->len;
  for (std::int32_t i = a->len - 1; i >= 0; --i) {
    if (a->digit[i] != b->digit[i]) return a->digit[i] > b->digit[i];
  }
  return false;
}

void balance(bignum* n, std::int32_t i) {
  assert(i >= 0 && i + 1 < n->len);
  std::int32_t lender = i + 1;
  while (n->digit[lender] == 0) {
    ++lender;
    assert(lender < n->len);
  }
  n->digit[lender] -= 1;
  // From 1000 with i = 0, cells 1 and 2 become 9, cell 0 becomes 10 and the length drops to 3.
  std::fill(n->digit + i + 1, n->digit + lender, 9);
  n->digit[i] += 10;
  if (lender == n->len - 1 && n->digit[lender] == 0) n->len -= 1;
}

void diff(bignum* a, bignum* b, bignum* out) {
  bignum* larger = isbigger(a, b) ? a : b;
  const bignum* smaller = larger == a ? b : a;
  assert(out != smaller || a == b || !isbigger(larger, smaller));
  if (out != larger) {
    std::copy(larger->digit, larger->digit + larger->len, out->digit);
    out->len = larger->len;
  }
  for (std::int32_t i = 0; i < smaller->len; ++i) {
    const std::int32_t subtrahend = smaller->digit[i];
    // A lender exists above i because out started no smaller than smaller.
    if (out->digit[i] < subtrahend) balance(out, i);
    out->digit[i] -= subtrahend;
  }
  while (out->len > 1 && out->digit[out->len - 1] == 0) --out->len;
}
