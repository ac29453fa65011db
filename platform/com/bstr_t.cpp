/*
 * _bstr_t owns one BSTR, m_str, which may be null. Every copy goes through CopyOrRaise, which
 * turns a null source into a null string and raises a _com_error with E_OUTOFMEMORY when
 * allocation fails. Assignments build the new string before freeing the old, so a failure leaves
 * the object unchanged. Attach and Detach move ownership in and out without copying.
 */
#include <cstring>

#include "hl/strings.h"
#include "win32/comdef.h"

namespace {

BSTR CopyOrRaise(const WCHAR* s, UINT length) {
    if (!s) return nullptr;
    BSTR out = SysAllocStringLen(s, length);
    if (!out) _com_issue_error(E_OUTOFMEMORY);
    return out;
}

UINT LengthOf(const WCHAR* s) {
    UINT n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

}  // namespace

_bstr_t::_bstr_t(const WCHAR* s) : m_str(CopyOrRaise(s, LengthOf(s))) {}

_bstr_t::_bstr_t(const char* s) : m_str(nullptr) {
    if (!s) return;
    const std::u16string wide = hl::Utf8ToUtf16(s);
    m_str = CopyOrRaise(wide.c_str(), static_cast<UINT>(wide.size()));
}

// With fCopy false the object takes over bstr and frees it later, so the caller must not free it
// too.
_bstr_t::_bstr_t(BSTR bstr, bool fCopy) : m_str(fCopy ? CopyOrRaise(bstr, SysStringLen(bstr)) : bstr) {}

_bstr_t::_bstr_t(const _bstr_t& that) : m_str(CopyOrRaise(that.m_str, that.length())) {}

_bstr_t& _bstr_t::operator=(const _bstr_t& that) {
    if (this != &that) {
        BSTR fresh = CopyOrRaise(that.m_str, that.length());
        SysFreeString(m_str);
        m_str = fresh;
    }
    return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& that) noexcept {
    if (this != &that) {
        SysFreeString(m_str);
        m_str = that.m_str;
        that.m_str = nullptr;
    }
    return *this;
}

_bstr_t& _bstr_t::operator=(const WCHAR* s) {
    BSTR fresh = CopyOrRaise(s, LengthOf(s));
    SysFreeString(m_str);
    m_str = fresh;
    return *this;
}

_bstr_t::~_bstr_t() noexcept { SysFreeString(m_str); }

BSTR _bstr_t::copy(bool fCopy) const { return fCopy ? CopyOrRaise(m_str, length()) : m_str; }

void _bstr_t::Attach(BSTR s) noexcept {
    // Attaching the string already held must not free it, since it stays as m_str.
    if (s != m_str) SysFreeString(m_str);
    m_str = s;
}

BSTR _bstr_t::Detach() noexcept {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
}

BSTR* _bstr_t::GetAddress() noexcept {
    SysFreeString(m_str);
    m_str = nullptr;
    return &m_str;
}

_bstr_t& _bstr_t::operator+=(const _bstr_t& that) {
    const UINT a = length(), b = that.length();
    if (b == 0) return *this;
    // A null source gives a zero-filled string of a+b characters: "ab" += "cd" has a=2, b=2, and
    // copies both parts into four characters.
    BSTR joined = SysAllocStringLen(nullptr, a + b);
    if (!joined) _com_issue_error(E_OUTOFMEMORY);
    if (a) memcpy(joined, m_str, a * sizeof(WCHAR));
    memcpy(joined + a, that.m_str, b * sizeof(WCHAR));
    SysFreeString(m_str);
    m_str = joined;
    return *this;
}

bool _bstr_t::operator==(const _bstr_t& that) const noexcept {
    const UINT n = length();
    // Zero lengths count as equal without reading either pointer, so a null m_str never reaches
    // memcmp.
    return n == that.length() && (n == 0 || memcmp(m_str, that.m_str, n * sizeof(WCHAR)) == 0);
}
