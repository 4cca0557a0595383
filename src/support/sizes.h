// The one block size that the program's allocators and the containers on
// them share.
//
// The program's operator new cuts chunks of this size from the range it
// keeps marked for the system's large pages, and serves a request of
// exactly this size by a chunk of its own. The term pool and the chunked
// stacks take their memory in blocks of this size, so that terms, long
// stacks and small objects all fill the same large pages.
#pragma once

#include <cstddef>

namespace brimsel {

inline constexpr size_t chunk_shift = 14;
inline constexpr size_t chunk_bytes = size_t{1} << chunk_shift;  // 16 KiB

}  // namespace brimsel
