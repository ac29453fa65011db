/*
 * Owns at most one heap block, m_data of m_size bytes, taken with malloc, resized with realloc and
 * given back with free. The constructor, destructor, Alloc, ReAlloc and Free do their work inside
 * ZvrBoundary. Alloc on an object that already holds a block hands over to ReAlloc, and ReAlloc on
 * an empty one to Alloc, so either can come first. Failures are thrown as CZvrException pointers
 * made with new, and the destructor catches and deletes them. With zeroFill set, a new block is
 * cleared whole and a grown one only past its old size.
 */
#include "ZvrAlloc.h"

#include <cstdlib>
#include <cstring>

#include "ZvrBoundary.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrAlloc";
}

CZvrAlloc::CZvrAlloc(int size, bool zeroFill) {
    ZvrBoundary(kClassName, u"CZvrAlloc", this, [&] { Alloc(size, zeroFill); });
}

CZvrAlloc::~CZvrAlloc() {
    // An exception leaving a destructor would end the program, so a failing Free is caught here
    // and its exception deleted.
    try {
        ZvrBoundary(kClassName, u"~CZvrAlloc", this, [&] { Free(); });
    } catch (CZvrException* exception) {
        exception->Delete();
    }
}

void CZvrAlloc::FreeMemory(void* block) {
    std::free(block);
}

void* CZvrAlloc::ReallocMemory(void* block, size_t size) {
    return std::realloc(block, size);
}

void* CZvrAlloc::AllocMemory(size_t size) {
    return std::malloc(size);
}

void* CZvrAlloc::Alloc(int size, bool zeroFill) {
    return ZvrBoundary(kClassName, u"Alloc", this, [&] {
        if (m_data) return ReAlloc(size, zeroFill);
        // A negative size is a caller's error, not a request for a huge block.
        if (size < 0) throw new CZvrException(u"Unable to allocate memory", __LINE__, ERROR_INVALID_PARAMETER);
        void* block = AllocMemory(static_cast<size_t>(size));
        if (!block) throw new CZvrException(u"Unable to allocate memory", __LINE__, 0);
        // The fields are set only after the block exists, so a failed Alloc leaves the object
        // empty.
        m_data = block;
        m_size = size;
        if (zeroFill) std::memset(m_data, 0, static_cast<size_t>(size));
        return m_data;
    });
}

void* CZvrAlloc::ReAlloc(int size, bool zeroFill) {
    return ZvrBoundary(kClassName, u"ReAlloc", this, [&]() -> void* {
        if (!m_data) return Alloc(size, zeroFill);
        if (size < 0) throw new CZvrException(u"Unable to re-allocate memory", __LINE__, ERROR_INVALID_PARAMETER);
        // realloc to 0 bytes frees the block and answers null, which would read as a failure that
        // leaves a freed block held; releasing it here keeps the object consistent.
        if (size == 0) {
            Free();
            return nullptr;
        }
        // Last error is cleared so a code left by an earlier call is not reported for this
        // failure; with none set, out of memory is assumed.
        SetLastError(ERROR_SUCCESS);
        void* block = ReallocMemory(m_data, static_cast<size_t>(size));
        // On failure realloc leaves the old block in place and m_data is untouched, so the object
        // still owns it.
        if (!block) {
            DWORD error = GetLastError();
            throw new CZvrException(u"Unable to re-allocate memory", __LINE__,
                                    error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        }
        // Only the grown tail is cleared: from 8 to 12 bytes, bytes 8 to 11 are zeroed and the
        // first 8 keep what realloc carried over.
        if (zeroFill && size > m_size)
            std::memset(static_cast<char*>(block) + m_size, 0, static_cast<size_t>(size - m_size));
        m_data = block;
        m_size = size;
        return m_data;
    });
}

void CZvrAlloc::Free() {
    ZvrBoundary(kClassName, u"Free", this, [&] {
        if (!m_data) return;
        // The fields are cleared before the block is released, and a second Free finds m_data null
        // and does nothing.
        void* block = m_data;
        m_data = nullptr;
        m_size = 0;
        FreeMemory(block);
    });
}
