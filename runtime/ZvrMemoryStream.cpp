#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZvrBoundary.h"
#include "ZvrStream.h"
#include "win32/com.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrMemoryStream";
constexpr int32_t kInitialCapacity = 512;
// Below this the block doubles; from here on it grows by this much, so a process's output is
// collected in linear time without doubling a large block.
constexpr int32_t kGrowthStep = 40960;
constexpr int64_t kMaxLength = 0x7FFFFFFF;

// The block is a BSTR's, so that collected text can become a string result where it lies. A long
// one is given huge pages: it is filled with far fewer page faults.
BYTE* Resize(BYTE* block, int64_t bytes) {
    BSTR text = reinterpret_cast<BSTR>(block);
    if (!SysReAllocStringLen(&text, nullptr, static_cast<UINT>((bytes + 1) / 2))) return nullptr;
    return reinterpret_cast<BYTE*>(text);
}
}  // namespace

// Reset runs under the constructor's name, so a failure there names it once.
CZvrMemoryStream::CZvrMemoryStream() {
    Reset();
}

CZvrMemoryStream::~CZvrMemoryStream() {
    SysFreeString(reinterpret_cast<BSTR>(m_data));
}

void CZvrMemoryStream::Reset() {
    ZvrBoundary(kClassName, u"CZvrMemoryStream", this, [&] {
        SysFreeString(reinterpret_cast<BSTR>(m_data));
        m_data = nullptr;
        m_length = 0;
        m_position = 0;
        m_capacity = 0;
        m_data = reinterpret_cast<BYTE*>(SysAllocStringByteLen(nullptr, kInitialCapacity));
        if (!m_data) throw new CZvrException(u"Unable to allocate memory", __LINE__, ERROR_NOT_ENOUGH_MEMORY);
        m_capacity = kInitialCapacity;
    });
}

void CZvrMemoryStream::EnsureStreamLength(int32_t needed) {
    ZvrBoundary(kClassName, u"EnsureStreamLength", this, [&] {
        if (m_capacity >= needed) return;
        int64_t capacity = m_capacity > 0 ? m_capacity : kInitialCapacity;
        while (capacity < needed) capacity = capacity < kGrowthStep ? capacity * 2 : capacity + kGrowthStep;
        // The last step may pass what a 32-bit length can address; the needed size never does.
        if (capacity > kMaxLength) capacity = kMaxLength;
        BYTE* block = Resize(m_data, capacity);
        if (!block)
            throw new CZvrException(u"Unable to reallocate memory to new size", __LINE__, ERROR_NOT_ENOUGH_MEMORY);
        m_data = block;
        m_capacity = static_cast<int32_t>(capacity);
    });
}

BSTR CZvrMemoryStream::TakeText(int32_t units) {
    if (units <= 0 || units > m_length / static_cast<int32_t>(sizeof(WCHAR))) return nullptr;
    auto* next = reinterpret_cast<BYTE*>(SysAllocStringByteLen(nullptr, kInitialCapacity));
    if (!next) return nullptr;
    BSTR text = reinterpret_cast<BSTR>(m_data);
    // Cutting the block to the text moves page tables, not characters; should it fail, the text
    // is copied instead.
    if (!SysReAllocStringLen(&text, nullptr, static_cast<UINT>(units))) {
        text = SysAllocStringLen(reinterpret_cast<const WCHAR*>(m_data), static_cast<UINT>(units));
        if (!text) {
            SysFreeString(reinterpret_cast<BSTR>(next));
            return nullptr;
        }
        SysFreeString(reinterpret_cast<BSTR>(m_data));
    }
    m_data = next;
    m_length = 0;
    m_position = 0;
    m_capacity = kInitialCapacity;
    return text;
}

int CZvrMemoryStream::Peek(void* buffer, int count) {
    return ZvrBoundary(kClassName, u"Peek", this, [&] {
        int64_t available = static_cast<int64_t>(m_length) - m_position;
        int copied = static_cast<int>(count < available ? count : available);
        if (copied < 1) return 0;
        std::memcpy(buffer, m_data + m_position, static_cast<size_t>(copied));
        return copied;
    });
}

int CZvrMemoryStream::Read(void* buffer, int count) {
    return ZvrBoundary(kClassName, u"Read", this, [&] {
        int copied = Peek(buffer, count);
        m_position += copied;
        return copied;
    });
}

int CZvrMemoryStream::Write(const void* buffer, int count) {
    return ZvrBoundary(kClassName, u"Write", this, [&] {
        if (count <= 0) return 0;
        int64_t end = static_cast<int64_t>(m_position) + count;
        if (end > kMaxLength)
            throw new CZvrException(u"Unable to reallocate memory to new size", __LINE__, ERROR_NOT_ENOUGH_MEMORY);
        EnsureStreamLength(static_cast<int32_t>(end));
        // A position moved past the end leaves a gap that becomes part of the data: it reads as
        // zeros rather than as whatever the heap held there.
        if (m_position > m_length)
            std::memset(m_data + m_length, 0, static_cast<size_t>(m_position - m_length));
        std::memcpy(m_data + m_position, buffer, static_cast<size_t>(count));
        m_position = static_cast<int32_t>(end);
        if (m_length < m_position) m_length = m_position;
        return count;
    });
}

bool CZvrMemoryStream::ReadByte(BYTE* value) {
    if (m_position >= m_length) return false;
    *value = m_data[m_position++];
    return true;
}

void CZvrMemoryStream::WriteByte(BYTE value) {
    if (m_position >= m_capacity) {
        if (m_position >= kMaxLength)
            throw new CZvrException(u"Unable to reallocate memory to new size", __LINE__, ERROR_NOT_ENOUGH_MEMORY);
        EnsureStreamLength(m_position + 1);
    }
    if (m_position > m_length) std::memset(m_data + m_length, 0, static_cast<size_t>(m_position - m_length));
    m_data[m_position++] = value;
    if (m_length < m_position) m_length = m_position;
}

void CZvrMemoryStream::SetPosition(int64_t position) {
    ZvrBoundary(kClassName, u"SetPosition", this, [&] {
        // No caller moves before the start; a negative position is refused like one past the end
        // instead of becoming an index before the block.
        if (position > kMaxLength || position < 0)
            throw new CZvrException(u"Requested position exceeds maximum stream length", __LINE__,
                                    ERROR_INVALID_PARAMETER);
        EnsureStreamLength(static_cast<int32_t>(position));
        m_position = static_cast<int32_t>(position);
    });
}
