// The tuning sheet: every size and threshold of the program that was chosen by measurement, with
// its unit and the command that measures it again. To re-measure one, change it, rebuild, and run
// the command given against the build before (bench/pairs.py alternates the two, whole process);
// why each stands where it does is told in doc/tuning.md. Constants only: every layer may include
// this.
#pragma once

#include <cstddef>
#include <cstdint>

// The engine: linear passes over decimal numbers.

// Limbs: a linear pass over at least this many is shared in pieces between threads.
// Measure: build/bench/multiply_bench --benchmark_filter=BM_root/1000000 (perf record on the passes).
constexpr std::size_t decsharedpass = std::size_t{1} << 15;

// The engine: products.

// Limbs: products whose shorter operand has fewer take the schoolbook method.
// Measure: build/bench/phi_bench --benchmark_filter=BM_calc at 10^3, 10^4 and 10^5 places.
constexpr std::size_t basecaseproduct = 48;

// Transform length: products on transforms of at least this length share their work between threads.
// Measure: build/bench/multiply_bench --benchmark_filter=BM_root at 10^5, 10^6 and 10^7 places, -T 2.
constexpr std::size_t sharedlengthfrom = std::size_t{1} << 13;

// Transform length: products and wrapped squares on transforms of at least this length go by halves.
// Measure: bench/pairs.py 'build/phi 2500000000' 'BEFORE/phi 2500000000' (time and peak).
constexpr std::size_t halveslengthfrom = std::size_t{1} << 27;

// Transform length: a root's products and squares as long as its check's square go by halves from it.
// Measure: bench/pairs.py 'build/phi 1000000000' 'BEFORE/phi 1000000000', and at 640000000 places.
constexpr std::size_t roothalvesfrom = std::size_t{1} << 25;

// The engine: one prime's transform.

// Residues: a pass over a transform's whole array of at least this many runs in pieces.
// Measure: bench/pairs.py -n 21 'build/phi 10000000' 'BEFORE/phi 10000000' with PHI_KERNELS=avx2.
constexpr std::size_t arraypiecesfrom = std::size_t{1} << 16;

// Residues (256 KiB): the levels whose partners lie within this many run cache block by cache block.
// Measure: bench/pairs.py 'build/phi N' 'BEFORE/phi N' for N of 10^7, 10^8 and 10^9, on all threads and -T 1.
constexpr std::size_t cacheblock = std::size_t{1} << 15;

// Residues: within a cache block, the levels of distances below this run a span of twice as many
// (16 KiB) at a time. Measure: build/bench/multiply_bench --benchmark_filter=BM_root at 10^7.
constexpr std::size_t firstlevelspan = std::size_t{1} << 10;

// Residues (512 KiB): a column group's buffer, at least. Measure: build/bench/multiply_bench
// --benchmark_filter=BM_transformrange at 2^24 to 2^27 residues.
constexpr std::size_t columnbuffer = std::size_t{1} << 16;

// Columns (runs of 512 bytes of each row): the fewest a column group takes, however long the range.
// Measure: as columnbuffer.
constexpr std::size_t leastcolumns = 64;

// Residues (128 MiB): ranges of at least this many run the levels above their cache blocks by
// column groups. Measure: bench/pairs.py 'build/phi 1000000000' 'BEFORE/phi 1000000000'.
constexpr std::size_t columnrangefrom = std::size_t{1} << 24;

// Threads, and residues (8 MiB): where at least this many run at once, ranges run those levels by
// columns from this length instead, as each thread's share of the memory's bandwidth is smaller.
// Measure: bench/pairs.py 'build/phi -T N 1000000000' 'BEFORE/phi -T N 1000000000' for N of 4 to 15.
constexpr int manycolumnthreads = 8;
constexpr std::size_t columnrangemanyfrom = std::size_t{1} << 20;

// Residues (32 KiB): the chunk the steps over a whole array take at a time, all of them in turn.
// Measure: bench/pairs.py -n 8 'build/phi 100000000' 'BEFORE/phi 100000000', and at 10^9.
constexpr std::size_t splitchunk = 4096;

// The engine: the root and its listing.

// A share of the root's peak (1/32): how far the holes between its blocks may take its memory.
// Measure: python3 bench/checkpoints.py (peaks against the model at 10^9 to 1.7 10^10 places).
constexpr std::uint64_t holeshare = 32;

// Characters: the digits' text of at least this many is made in pieces between threads.
// Measure: bench/pairs.py 'build/phi 10000000' 'BEFORE/phi 10000000' on all threads.
constexpr std::size_t sharedtextfrom = std::size_t{1} << 18;

// Bytes a thread (1 MiB), for at most textpiecethreads threads: a piece of the listing's text, made
// while the piece before goes out. Measure: bench/pairs.py 'build/phi 1000000000' 'BEFORE/phi 1000000000'.
constexpr std::size_t textpiecebytes = std::size_t{1} << 20;
constexpr int textpiecethreads = 16;

// Bytes (1 MiB): the listing is handed to the writer this much at a time, whatever the piece.
// Measure: bench/pairs.py 'build/phi -o FILE 1000000000' 'BEFORE/phi -o FILE 1000000000', FILE on disk.
constexpr std::size_t handedtext = std::size_t{1} << 20;

// The front ends.

// Shares of the whole run at which the progress line's phases end: the root, its check and the
// digits' text, the writing. Measure: the times the phase changes on the line of
// phi -o FILE 100000000 run on a pseudo-terminal that timestamps what it is sent.
constexpr double phaseends[] = {0.58, 0.90, 1.0};

// The system: memory.

// Bytes (4 KiB): blocks from this size on are carved from the region in huge pages, not malloc's heap.
// Measure: bench/pairs.py -n 30 'build/phi 1000000' 'BEFORE/phi 1000000'.
constexpr std::size_t carvedfrom = std::size_t{1} << 12;

// Bytes (16 GiB): the region's address space at the least. Measure: python3 bench/checkpoints.py
// (the peaks at 10^10 and 1.7 10^10 places), and python3 bench/pauseruns.py 'build/phi 10000000'.
constexpr std::size_t leastregion = std::size_t{16} << 30;

// Bytes (16 MiB): the most of malloc's heap's free top kept for the next small blocks.
// Measure: perf stat -e page-faults build/phi 1000000.
constexpr int heapkept = 16 << 20;
