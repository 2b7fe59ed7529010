/* The yardstick: phi truncated to N places (the first argument) written to standard output with
   GMP alone, as floor((10^N + isqrt(5 * 10^2N)) / 2) with a point after its first digit. */
#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  unsigned long places = argc > 1 ? strtoul(argv[1], NULL, 10) : 1000;
  mpz_t root, unit;
  mpz_init(root);
  mpz_init(unit);
  mpz_ui_pow_ui(unit, 10, places);
  mpz_mul(root, unit, unit);
  mpz_mul_ui(root, root, 5);
  mpz_sqrt(root, root);
  mpz_add(root, root, unit);
  mpz_fdiv_q_2exp(root, root, 1);
  char* text = malloc(mpz_sizeinbase(root, 10) + 3);
  mpz_get_str(text + 1, 10, root);
  size_t length = strlen(text + 1);
  text[0] = text[1];
  text[1] = '.';
  fwrite(text, 1, places == 0 ? 1 : length + 1, stdout);
  fputc('\n', stdout);
  free(text);
  mpz_clear(root);
  mpz_clear(unit);
  return 0;
}
