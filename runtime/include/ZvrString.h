// CZvrString: the runtime's wide string, UTF-16 in a std::u16string, copied by value.
// The operations that check their arguments raise CZvrException (class name "_ZvrString").
#pragma once

#include <string>
#include <type_traits>

#include "win32/core.h"
#include "win32/format.h"

class CZvrString;

// A format argument that also accepts a CZvrString (as its characters), so callers of Format and
// of the exceptions' format constructor need not unwrap every string.
template <typename T>
hl::FormatArg ZvrFormatArg(const T& value);

class CZvrString {
public:
    // Formatting writes into a fixed stack buffer of this many characters, so a result is cut at
    // one less.
    static constexpr int kFormatBufferChars = 8192;

    CZvrString() = default;
    // Copied up to the first NUL; null gives the empty string.
    CZvrString(LPCWSTR text);
    // Converted from the ANSI code page; null, empty or unconvertible text gives the empty string.
    CZvrString(LPCSTR text);
    CZvrString(std::u16string text) : m_text(std::move(text)) {}

    LPCWSTR GetString() const { return m_text.c_str(); }
    const std::u16string& Str() const { return m_text; }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    WCHAR operator[](int index) const { return m_text[static_cast<size_t>(index)]; }

    CZvrString& operator+=(const CZvrString& other);
    CZvrString& operator+=(LPCWSTR text);
    CZvrString& operator+=(WCHAR ch);
    friend CZvrString operator+(CZvrString left, const CZvrString& right) { return left += right; }
    friend CZvrString operator+(CZvrString left, LPCWSTR right) { return left += right; }
    friend bool operator==(const CZvrString& left, const CZvrString& right) { return left.m_text == right.m_text; }
    friend bool operator==(const CZvrString& left, LPCWSTR right);

    // Replaces the contents with the formatted text, cut at 8191 characters.
    template <typename... Args>
    void Format(LPCWSTR format, const Args&... args) {
        hl::FormatArg a[sizeof...(Args) + 1] = {ZvrFormatArg(args)...};
        FormatV(format, a, sizeof...(Args));
    }
    template <typename... Args>
    static CZvrString FormatS(LPCWSTR format, const Args&... args) {
        hl::FormatArg a[sizeof...(Args) + 1] = {ZvrFormatArg(args)...};
        return FormatSV(format, a, sizeof...(Args));
    }

    // _wcsicmp against `other`; a null `other` gives -1.
    int CompareNoCase(LPCWSTR other) const;
    // Every occurrence of `oldText` replaced by `newText`, left to right; inserted text is never
    // scanned again. An empty `oldText` gives an unchanged copy.
    CZvrString ReplaceAll(LPCWSTR oldText, LPCWSTR newText) const;
    // Position of `text` at or after `start`, or -1.
    int IndexOf(LPCWSTR text, int start = 0) const;
    CZvrString Left(int count) const;
    CZvrString SubString(int start) const;
    // Up to `count` characters from `start`, cut at the end of the string.
    CZvrString SubString(int start, int count) const;
    void GetSubString(int start, int count, CZvrString& result) const;

private:
    void FormatV(LPCWSTR format, const hl::FormatArg* args, size_t count);
    static CZvrString FormatSV(LPCWSTR format, const hl::FormatArg* args, size_t count);

    std::u16string m_text;
};

template <typename T>
hl::FormatArg ZvrFormatArg(const T& value) {
    if constexpr (std::is_same_v<T, CZvrString>)
        return hl::MakeFormatArg(value.GetString());
    else
        return hl::MakeFormatArg(value);
}
