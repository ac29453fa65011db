// The memory behind BSTRs and the task allocator. Blocks of a few megabytes and more hold text
// collected from a process, or made from it: each is a mapping of its own, whole huge pages on a
// huge-page boundary, marked for huge pages and resized with mremap, which moves page tables
// instead of bytes. Smaller blocks are the C allocator's.
#pragma once

#include <cstddef>

namespace hl::com {

// `zeroed`: the block reads as zeros, which fresh pages are without being touched.
void* BlockAlloc(size_t bytes, bool zeroed);
// Keeps the first bytes of the block as far as they reach, as realloc does. `freshFrom`, when
// given, learns where the bytes begin that are fresh pages and read as zeros (`bytes` when none
// are), so a caller that must give the grown part zeros need not touch them.
void* BlockRealloc(void* block, size_t bytes, size_t* freshFrom = nullptr);
void BlockFree(void* block);

}  // namespace hl::com
