// The levels above the cache blocks by columns: a group of the same positions in every cache block
// gathered into a buffer, all those levels run there, and put back.
#pragma once

#include <cstddef>
#include <functional>

#include "engine/transform/primes.h"

// The columns to a group in a range of rows cache blocks.
std::size_t groupcolumns(std::size_t rows);

// Whether a range of size residues runs its levels from distance down by columns.
bool runsbycolumns(std::size_t size, std::size_t distance);

// The buffers that extra workers may hold at once, in all of ranges that run at once: one for each
// thread that can run at once (threadsatonce) beyond the ranges' first workers.
std::size_t extracolumnbuffers(std::size_t ranges);

// x[begin, end) as rows of C residues (end - begin a multiple of C): for each group of columns,
// levels(rows, count, columns) on a buffer that holds the group row by row (count residues, columns
// to a row), then written back; the groups shared out between threads, the range one of ranges
// that run at once.
void bycolumns(u64* x, std::size_t begin, std::size_t end, std::size_t ranges,
               const std::function<void(u64*, std::size_t, std::size_t)>& levels);
