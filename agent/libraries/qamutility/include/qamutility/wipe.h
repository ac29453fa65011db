// Overwriting memory that held secrets (plain passwords, key bytes) before it is released. The
// writes go through a volatile pointer so the compiler cannot drop them as dead stores.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "win32/types.h"

inline void WipeMemory(void* data, size_t size) {
    volatile BYTE* p = static_cast<volatile BYTE*>(data);
    while (size--) *p++ = 0;
}

inline void WipeString(std::u16string& text) {
    WipeMemory(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

inline void WipeBytes(std::vector<BYTE>& bytes) {
    WipeMemory(bytes.data(), bytes.size());
    bytes.clear();
}

// A byte buffer that wipes itself on every way out.
class WipedBytes {
public:
    WipedBytes() = default;
    explicit WipedBytes(size_t size) : m_bytes(size) {}
    WipedBytes(const BYTE* data, size_t size) : m_bytes(data, data + size) {}
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    // Moving hands the one buffer over; nothing is left behind unwiped.
    WipedBytes(WipedBytes&& that) noexcept : m_bytes(std::move(that.m_bytes)) { that.m_bytes.clear(); }
    WipedBytes& operator=(WipedBytes&& that) noexcept {
        if (this != &that) {
            WipeBytes(m_bytes);
            m_bytes = std::move(that.m_bytes);
            that.m_bytes.clear();
        }
        return *this;
    }
    ~WipedBytes() { WipeBytes(m_bytes); }

    BYTE* data() { return m_bytes.data(); }
    const BYTE* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    // Shrinks without reallocating, wiping the bytes dropped.
    void shrink(size_t size) {
        if (size < m_bytes.size()) {
            WipeMemory(m_bytes.data() + size, m_bytes.size() - size);
            m_bytes.resize(size);
        }
    }
    void clear() { WipeBytes(m_bytes); }

private:
    std::vector<BYTE> m_bytes;
};

// The characters as UTF-16LE bytes. The buffer wipes itself because the text is often a secret.
inline WipedBytes Utf16LittleEndianBytes(const char16_t* text, size_t length) {
    WipedBytes bytes(length * 2);
    for (size_t i = 0; i < length; ++i) {
        bytes.data()[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
        bytes.data()[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
    return bytes;
}

// A wide string that wipes its characters when released (user names, passwords).
class WipedString {
public:
    WipedString() = default;
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { WipeString(m_text); }

    // Replaces the text; the old characters are wiped first.
    void Assign(const char16_t* text, size_t length) {
        WipeString(m_text);
        m_text.reserve(length);
        m_text.assign(text, length);
    }
    void Clear() { WipeString(m_text); }
    const std::u16string& Str() const { return m_text; }
    LPCWSTR c_str() const { return m_text.c_str(); }
    bool empty() const { return m_text.empty(); }

private:
    std::u16string m_text;
};
