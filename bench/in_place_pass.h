// The floor of an in-place kernel: one read-modify-write pass over a buffer
// with the widest vectors the processor has, doing no work of its own (an XOR
// with a key the compiler cannot see, 0 in the benchmarks). An effect that
// changes its picture in place can at best match it; a memcpy between two
// buffers streams twice the memory and is not that floor.
#pragma once

#include <cstddef>
#include <cstdint>

void InPlacePass(uint8_t *data, size_t bytes, uint8_t key);
