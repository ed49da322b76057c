// Heap accounting for the benchmarks: linking this in replaces the global operator new and
// delete, so a program can read how much heap is in use and the peak since it last asked.
#pragma once

#include <cstddef>

namespace bench_heap {

size_t in_use();
size_t peak();
// Starts a new peak from what is in use now.
void reset_peak();

}  // namespace bench_heap
