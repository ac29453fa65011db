/*
 * Wraps a UTF-16 std::u16string with constructors and appends that accept null, formatting through
 * hl::VFormatW into a stack buffer, and range-checked searches and substrings. CheckIndex and
 * Slice hold the rule that Left, SubString and GetSubString share: an index may equal the length
 * but may not exceed it or be negative. Most methods run inside ZvrBoundary, which receives the
 * class and operation names.
 */
#include "ZvrString.h"

#include "ZvrBoundary.h"

namespace {
constexpr LPCWSTR kClassName = u"_ZvrString";

// Indexes and counts are signed 32-bit and may equal the length (an empty tail).
void CheckIndex(int index, int length) {
    if (index > length)
        throw new CZvrException(u"The index or count value is larger than the string length", __LINE__,
                                ERROR_INVALID_PARAMETER);
    if (index < 0)
        throw new CZvrException(u"The index or count value is less than zero", __LINE__, ERROR_INVALID_PARAMETER);
}

// Up to `count` characters from `start`; a negative count is refused like a negative index, a count
// past the end is cut.
std::u16string Slice(const std::u16string& text, int start, int count) {
    CheckIndex(start, static_cast<int>(text.size()));
    // Only start is checked against the length; count is refused only when negative, and substr
    // cuts it, so Slice("hello", 3, 10) gives "lo".
    if (count < 0)
        throw new CZvrException(u"The index or count value is less than zero", __LINE__, ERROR_INVALID_PARAMETER);
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

// Converts from the active ANSI code page. Passing -1 makes the count include the terminator,
// which is trimmed afterwards: "abc" gives chars 4, then size 3. Null, empty or failed conversion
// all give an empty string.
std::u16string FromAnsi(LPCSTR text) {
    if (!text || !*text) return {};
    int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (chars <= 0) return {};
    std::u16string wide(static_cast<size_t>(chars), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), chars) != chars) return {};
    wide.resize(static_cast<size_t>(chars - 1));
    return wide;
}
}  // namespace

CZvrString::CZvrString(LPCWSTR text) {
    if (text) m_text = text;
}

CZvrString::CZvrString(LPCSTR text) : m_text(FromAnsi(text)) {}

CZvrString& CZvrString::operator+=(const CZvrString& other) {
    m_text += other.m_text;
    return *this;
}

CZvrString& CZvrString::operator+=(LPCWSTR text) {
    if (text) m_text += text;
    return *this;
}

CZvrString& CZvrString::operator+=(WCHAR ch) {
    m_text += ch;
    return *this;
}

bool operator==(const CZvrString& left, LPCWSTR right) {
    // A null right side equals only an empty string.
    return right ? left.m_text == right : left.m_text.empty();
}

void CZvrString::FormatV(LPCWSTR format, const hl::FormatArg* args, size_t count) {
    ZvrBoundary(kClassName, u"Format", this, [&] { *this = FormatSV(format, args, count); });
}

CZvrString CZvrString::FormatSV(LPCWSTR format, const hl::FormatArg* args, size_t count) {
    return ZvrBoundary(kClassName, u"FormatS", nullptr, [&] {
        if (!format) return CZvrString();
        WCHAR buffer[kFormatBufferChars];
        hl::VFormatW(buffer, kFormatBufferChars, format, args, count);
        return CZvrString(buffer);
    });
}

int CZvrString::CompareNoCase(LPCWSTR other) const {
    // A null other always compares as less, giving -1; otherwise the result is that of _wcsicmp.
    return ZvrBoundary(kClassName, u"CompareNoCase", this, [&] { return other ? _wcsicmp(GetString(), other) : -1; });
}

CZvrString CZvrString::ReplaceAll(LPCWSTR oldText, LPCWSTR newText) const {
    return ZvrBoundary(kClassName, u"ReplaceAll", this, [&] {
        if (!oldText) throw new CZvrException(u"lpszOld cannot be NULL", __LINE__, static_cast<DWORD>(E_UNEXPECTED));
        if (!newText) throw new CZvrException(u"lpszNew cannot be NULL", __LINE__, static_cast<DWORD>(E_UNEXPECTED));
        const std::u16string_view from(oldText), to(newText);
        // An empty search text would match at every position, so the string comes back unchanged.
        if (from.empty()) return *this;
        std::u16string result;
        size_t scanned = 0;
        // Scanning resumes after each match, so inserted text is never searched again: replacing
        // "a" with "aa" in "aa" gives "aaaa" and ends.
        for (size_t found = m_text.find(from); found != std::u16string::npos; found = m_text.find(from, scanned)) {
            result.append(m_text, scanned, found - scanned).append(to);
            scanned = found + from.size();
        }
        result.append(m_text, scanned);
        return CZvrString(std::move(result));
    });
}

int CZvrString::IndexOf(LPCWSTR text, int start) const {
    return ZvrBoundary(kClassName, u"IndexOf(str)", this, [&] {
        if (!text) throw new CZvrException(u"argument lpsz cannot be NULL", __LINE__, static_cast<DWORD>(E_UNEXPECTED));
        CheckIndex(start, GetLength());
        size_t found = m_text.find(text, static_cast<size_t>(start));
        // Not found maps to -1. A start equal to the length is accepted, and an empty text then
        // matches at that position.
        return found == std::u16string::npos ? -1 : static_cast<int>(found);
    });
}

CZvrString CZvrString::Left(int count) const {
    return ZvrBoundary(kClassName, u"Left", this, [&] {
        // A count equal to the length returns the whole string; a larger count throws instead of
        // being cut, unlike the count in Slice.
        CheckIndex(count, GetLength());
        return CZvrString(m_text.substr(0, static_cast<size_t>(count)));
    });
}

CZvrString CZvrString::SubString(int start) const {
    return ZvrBoundary(kClassName, u"SubString", this, [&] {
        CheckIndex(start, GetLength());
        return CZvrString(m_text.substr(static_cast<size_t>(start)));
    });
}

CZvrString CZvrString::SubString(int start, int count) const {
    return ZvrBoundary(kClassName, u"SubString(count)", this, [&] { return CZvrString(Slice(m_text, start, count)); });
}

void CZvrString::GetSubString(int start, int count, CZvrString& result) const {
    ZvrBoundary(kClassName, u"GetSubString", this, [&] { result = CZvrString(Slice(m_text, start, count)); });
}
