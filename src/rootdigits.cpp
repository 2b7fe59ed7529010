#include "rootdigits.h"

#include <gmp.h>

#include <cassert>
#include <cstring>

void startphase(rootprogress* progress, rootprogress::phase_t p, std::uint64_t total) {
  if (progress == nullptr) return;
  progress->done = 0;
  progress->total = total;
  progress->phase = p;
}

void sqrt5digits(std::int64_t places, char* out, rootprogress* progress) {
  assert(places >= 0);
  startphase(progress, rootprogress::root, 1);
  mpz_t root;
  mpz_init(root);
  mpz_ui_pow_ui(root, 10, 2 * static_cast<unsigned long>(places));
  mpz_mul_ui(root, root, 5);
  mpz_sqrt(root, root);
  startphase(progress, rootprogress::digits, 1);
  mpz_get_str(out, 10, root);
  mpz_clear(root);
  assert(std::strlen(out) == static_cast<std::size_t>(places) + 1);
}

void phifromroot(std::int64_t places, char* text) {
  // floor(phi * 10^n) = floor((10^n + r) / 2) for the root digits r: the leading 2 becomes 3, and
  // each later digit halves with the parity of the digit before it carried in as ten.
  for (std::int64_t i = places; i >= 2; --i) {
    const int carried = (text[i] - '0') % 2;
    text[i + 1] = static_cast<char>('0' + (10 * carried + text[i + 1] - '0') / 2);
  }
  if (places >= 1) {
    text[2] = static_cast<char>('0' + (10 + text[2] - '0') / 2);
    text[1] = '.';
  }
  text[0] = '1';
}
