// CZvrAlloc: one owned memory block. The three memory hooks let a derived class supply another heap;
// such a class frees its block in its own destructor, since the base destructor reaches only the
// base hooks.
#pragma once

#include <cstddef>

#include "win32/types.h"

class CZvrAlloc {
public:
    CZvrAlloc() = default;
    // As Alloc; the base class's own hooks serve the constructor.
    CZvrAlloc(int size, bool zeroFill);
    CZvrAlloc(const CZvrAlloc&) = delete;
    CZvrAlloc& operator=(const CZvrAlloc&) = delete;

    // The slot order is part of the contract: FreeMemory, ReallocMemory, AllocMemory, destructor.
    virtual void FreeMemory(void* block);
    virtual void* ReallocMemory(void* block, size_t size);
    virtual void* AllocMemory(size_t size);
    virtual ~CZvrAlloc();

    // A new block of `size` bytes, or a resized one when a block is held.
    void* Alloc(int size, bool zeroFill);
    // Resizes the block (or allocates one when none is held). When the block cannot be resized the
    // old one stays valid and held. Zero fill clears only the bytes that were added.
    void* ReAlloc(int size, bool zeroFill);
    void Free();

    void* GetData() const { return m_data; }
    int GetSize() const { return m_size; }

protected:
    void* m_data = nullptr;
    int32_t m_size = 0;
};
