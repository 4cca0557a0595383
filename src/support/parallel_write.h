// Writing a long run of independent pieces of text on several threads.
//
// The model's constraints are printed one after the other, and printing a
// closed term reads it and nothing else, so slices of them can be printed
// at once on worker threads, each into a buffer of its own, while the
// calling thread writes the buffers in order. The text is the one a single
// thread writes, byte for byte. A slice whose printing fails on a worker
// (an ill-formed term, a term nested deeper than a worker's stack, memory
// running out) is printed again on the calling thread, which then stops
// at the same place, with the same error, as a single thread would.
#pragma once

#include <cstddef>
#include <functional>

#include "support/output.h"

namespace brimsel {

/// Writes pieces [0, count) to `out` as `write(o, begin, end)` writes pieces
/// [begin, end) to `o`, in order. `write` must only read what it prints,
/// since it may run on several threads at once. Few pieces, or a machine
/// with one processor, are written on the calling thread alone.
void write_in_parallel(Output& out, size_t count, const std::function<void(Output&, size_t, size_t)>& write);

}  // namespace brimsel
