#include "described/phi.h"

#include <algorithm>
#include <cassert>
#include <ostream>

#include "engine/root/rootdigits.h"
#include "system/memory/bigblocks.h"

bignum ans;
bignum divi;
bignum buff;
bignum buff2;
bignum phi;
std::int32_t DecPlace = 0;

void startroot() {
  ans.digit[0] = 2;
  ans.len = 1;
  divi.digit[0] = 1;
  divi.len = 3;
}

void startremainder() {
  std::reverse(divi.digit, divi.digit + divi.len);
}

void calc() {
  if (DecPlace > digitlooplimit) {
    calcbyroot();
  } else {
    calcbydigits();
  }
}

// n = n * 10^places, by reversing the live cells around a lengthening; assumes the cells past
// n's length are 0.
static void shiftup(bignum* n, std::int32_t places) {
  std::reverse(n->digit, n->digit + n->len);
  n->len += places;
  std::reverse(n->digit, n->digit + n->len);
}

void calcbydigits() {
  assert(DecPlace <= maxdecplace);
  for (std::int32_t step = 0; step < DecPlace; ++step) {
    multiply(&ans, &buff, 20);
    std::int32_t rootdigit = 0;
    for (std::int32_t trial = 1; trial <= 9; ++trial) {
      buff.digit[0] = trial;
      multiply(&buff, &buff2, trial);
      if (!isbigger(&divi, &buff2)) break;
      rootdigit = trial;
    }
    buff.digit[0] = rootdigit;
    multiply(&buff, &buff, rootdigit);
    diff(&divi, &buff, &divi);
    shiftup(&divi, 2);
    shiftup(&ans, 1);
    ans.digit[0] = rootdigit;
  }
}

rootoutcome lastroot = rootoutcome::proven;

void calcbyroot() {
  assert(DecPlace <= maxdecplace);
  if (DecPlace <= 0) return;
  // The cells this run fills, faulted in at once: a fault per page cost more than the root itself.
  // From a mebibyte on, up to the end of their last 2 MiB page, within the number, so that all of
  // them are in huge pages.
  std::size_t bytes = sizeof(std::int32_t) * static_cast<std::size_t>(DecPlace + 1);
  if (bytes >= (std::size_t{1} << 20)) bytes = (bytes + bignumalignment - 1) / bignumalignment * bignumalignment;
  for (bignum* n : {&ans, &phi}) prefault(n->digit, bytes);
  lastroot = sqrt5cells(DecPlace, ans.digit);
  ans.len = DecPlace + 1;
}

void phifinalize() {
  assert(ans.len >= 1);
  ans.digit[ans.len - 1] += 1;
  phi.len = ans.len;
  // Each cell halves with ten for an odd cell above it: what long division by 2 carries down is the
  // parity of the cell above, so no remainder runs from one cell to the next.
  const std::int32_t top = ans.len - 1;
  phi.digit[top] = ans.digit[top] / 2;
  for (std::int32_t i = 0; i < top; ++i) phi.digit[i] = (10 * (ans.digit[i + 1] & 1) + ans.digit[i]) / 2;
}

// The number of characters of the phi listing.
static std::size_t listinglength() { return static_cast<std::size_t>(phi.len) + (phi.len > 1 ? 1 : 0); }

// text[0, listinglength()) := the phi listing: the top cell, then the point and the others when
// there are any, character j >= 2 from cell length - j.
static void filllisting(char* text) {
  const std::int32_t length = phi.len;
  text[0] = static_cast<char>('0' + phi.digit[length - 1]);
  if (length == 1) return;
  text[1] = '.';
  for (std::int32_t j = 2; j <= length; ++j) text[j] = static_cast<char>('0' + phi.digit[length - j]);
}

std::string philisting() {
  std::string text(listinglength(), '.');
  filllisting(&text[0]);
  return text;
}

void writephilisting(std::ostream& out) {
  // From a large block: memory the root has just given back rather than fresh pages, which cost
  // more here than writing the text.
  bigblock<char> text(listinglength());
  filllisting(text.data());
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void resetworkingset() {
  lastroot = rootoutcome::proven;
  const std::int32_t cells = std::min(std::max(DecPlace, 0) + 4, bignumcapacity);
  for (bignum* n : {&ans, &divi, &buff, &buff2, &phi}) {
    std::fill(n->digit, n->digit + cells, 0);
    n->len = 0;
  }
  DecPlace = 0;
}
