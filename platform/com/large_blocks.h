// The memory behind BSTRs and the task allocator. Blocks of a few megabytes and more hold text
// collected from a process, or made from it: each is a mapping of its own, marked for huge pages
// and resized with mremap, which moves page tables instead of bytes. Smaller blocks are the C
// allocator's.
#pragma once

#include <cstddef>

namespace hl::com {

// `zeroed`: the block reads as zeros, which fresh pages are without being touched.
void* BlockAlloc(size_t bytes, bool zeroed);
// Keeps the first bytes of the block as far as they reach, as realloc does.
void* BlockRealloc(void* block, size_t bytes);
void BlockFree(void* block);

}  // namespace hl::com
