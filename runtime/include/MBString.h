// CMBString: a narrow, NUL-terminated copy of a wide string in the current locale's multibyte
// encoding (the standard library's wcstombs; the library never changes the locale).
#pragma once

#include "ZvrAlloc.h"
#include "win32/types.h"

class CMBString {
public:
    CMBString() = default;
    // Null leaves the string empty. Text the locale cannot represent raises
    // "Unable to convert Unocode string to multi-byte".
    explicit CMBString(LPCWSTR text);
    virtual ~CMBString() = default;

    void Empty();
    // The narrow text; "" when empty.
    LPCSTR GetString() const { return m_buffer.GetData() ? static_cast<LPCSTR>(m_buffer.GetData()) : ""; }

private:
    CZvrAlloc m_buffer;
};
