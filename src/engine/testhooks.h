// The engine's test hooks: each takes short operands down a path that the sizes alone take only
// far out, so that the tests run every path at small sizes against the exact one. For tests and
// benchmarks; the program leaves them at their defaults (src/tuning.h).
#pragma once

#include <cstddef>

// Takes products whose shorter operand has at least shorter limbs on four primes from now on (0:
// the default, threeprimelimit + 1), as planfor gives them, and the halves of products and squares
// too; tests take short ones down the four primes' paths that way.
void usefourprimesfrom(std::size_t shorter);

// Takes products and wrapped squares on transforms of at least length coefficients (0: the
// default, halveslengthfrom) as two of half the length, modulo 10^(19 length / 2) - 1 and + 1,
// where half the length is a transform length, wherever their caller names no length of its own.
void usehalvesfrom(std::size_t length);

// Shares the transforms of at least length coefficients between the threads in use from now on, and
// the passes over whole arrays of as many residues (0: the defaults, sharedlengthfrom and
// arraypiecesfrom).
void usesharedfrom(std::size_t length);

// Runs the passes over whole arrays of at least length residues in pieces from now on (0: the
// default, arraypiecesfrom; tests take short ones that way too).
void usepiecesfrom(std::size_t length);

// Runs the transform's levels above its cache blocks by columns in ranges of at least length residues
// from now on (0: the default, columnrangefrom, or columnrangemanyfrom where manycolumnthreads run
// at once; tests take short ones down that path too).
void usecolumnsfrom(std::size_t length);

// Runs products and wrapped squares on transforms of at most length coefficients from now on,
// longer ones in pieces that each fit it (0: the default, maxtransformlength); length is a
// transform length of at least leastwrappedlength. Tests take the pieces at small sizes that way.
void uselongesttransform(std::size_t length);
