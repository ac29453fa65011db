// VARIANTs: the owned kinds are BSTRs (freed on clear, duplicated on copy) and interface pointers
// (released on clear, AddRef'd on copy); by-reference values belong to someone else.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "hl/strings.h"
#include "win32/com.h"

namespace {

// Valid means a listed base type, by value or by reference, with two exceptions: VT_EMPTY and
// VT_NULL only by value, and VT_VARIANT only by reference; e.g. VT_BYREF | VT_I4 passes and
// VT_BYREF | VT_NULL fails.
bool IsValidType(VARTYPE vt) {
    if (vt & VT_ARRAY) return false;  // no SAFEARRAYs on this platform
    const VARTYPE base = vt & ~VT_BYREF;
    switch (base) {
        case VT_EMPTY:
        case VT_NULL: return !(vt & VT_BYREF);
        case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
        case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
        case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
            return true;
        case VT_VARIANT: return (vt & VT_BYREF) != 0;
        default: return false;
    }
}

// VT_EMPTY reads as 0 and a nonzero boolean as -1; VT_NULL, VT_R8, VT_BSTR and the rest give no
// integer.
std::optional<long long> IntegerOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY: return 0;
        case VT_I2: return v.iVal;
        case VT_I4: return v.lVal;
        case VT_UI4: return v.ulVal;
        case VT_I8: return v.llVal;
        case VT_BOOL: return v.boolVal ? -1 : 0;
        default: return std::nullopt;
    }
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A null BSTR gives an empty view; the view points into the BSTR's characters and must not outlive
// it.
std::u16string_view Trimmed(BSTR text) {
    std::u16string_view s(text ? text : u"", SysStringLen(text));
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number with an optional fraction, rounded half to even as OLE does.
// DISP_E_TYPEMISMATCH for text that is not a number, DISP_E_OVERFLOW beyond 64 bits.
HRESULT ParseInteger(std::u16string_view s, long long* out) {
    bool negative = false;
    if (!s.empty() && (s.front() == u'-' || s.front() == u'+')) {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    size_t i = 0;
    unsigned long long magnitude = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        // The flag is set before a multiply could wrap; every magnitude it flags is above 2^63,
        // the largest limit below, so flagging early changes no result, and the digits are still
        // consumed so trailing text remains a mismatch.
        if (magnitude > (std::numeric_limits<unsigned long long>::max() - 9) / 10) overflow = true;
        magnitude = magnitude * 10 + (s[i] - u'0');
    }
    const size_t integerDigits = i;
    // Only the first fraction digit and whether any later one is nonzero are needed to round.
    int firstFraction = -1;
    bool restNonZero = false;
    if (i < s.size() && s[i] == u'.') {
        for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
            if (firstFraction < 0)
                firstFraction = s[i] - u'0';
            else if (s[i] != u'0')
                restNonZero = true;
        }
    }
    // All text must be consumed and some digit must appear: "12abc" stops at 'a' and "" has no
    // digits, both mismatches, while ".5" passes with magnitude 0.
    if (i != s.size() || (integerDigits == 0 && firstFraction < 0)) return DISP_E_TYPEMISMATCH;
    // Half to even: 2.5 has first fraction 5, nothing after it and an even magnitude, so it stays
    // 2; 3.5 is odd and becomes 4; 2.51 becomes 3.
    if (firstFraction > 5 || (firstFraction == 5 && (restNonZero || (magnitude & 1)))) ++magnitude;
    // A negative number may reach 2^63 in magnitude, so -9223372036854775808 fits while the same
    // digits without a sign overflow.
    const unsigned long long limit = negative ? 1ull << 63 : (1ull << 63) - 1;
    if (overflow || magnitude > limit) return DISP_E_OVERFLOW;
    *out = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return S_OK;
}

// Folds ASCII letters only; other characters compare exactly.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// out->vt is set before the range check, so the caller keeps this result only on success; e.g.
// 70000 is above 32767 and overflows VT_I2, and -5 as VT_BOOL becomes true.
HRESULT StoreInteger(long long value, VARTYPE vt, VARIANT* out) {
    out->vt = vt;
    switch (vt) {
        case VT_I2:
            if (value < INT16_MIN || value > INT16_MAX) return DISP_E_OVERFLOW;
            out->iVal = static_cast<SHORT>(value);
            return S_OK;
        case VT_I4:
            if (value < INT32_MIN || value > INT32_MAX) return DISP_E_OVERFLOW;
            out->lVal = static_cast<LONG>(value);
            return S_OK;
        case VT_UI4:
            if (value < 0 || value > static_cast<long long>(UINT32_MAX)) return DISP_E_OVERFLOW;
            out->ulVal = static_cast<ULONG>(value);
            return S_OK;
        case VT_I8: out->llVal = value; return S_OK;
        case VT_BOOL: out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
        default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
    if (vt == VT_EMPTY) return S_OK;  // out is empty already
    if (vt == VT_BSTR) {
        std::u16string text;
        // The words are used only with a flag; otherwise a boolean goes through the integer path
        // and becomes "-1".
        if (src.vt == VT_BOOL && (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)))
            text = src.boolVal ? u"True" : u"False";
        else if (auto n = IntegerOf(src); n && src.vt != VT_EMPTY)
            text = hl::Utf8ToUtf16(std::to_string(*n));
        else if (src.vt != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    long long value = 0;
    if (src.vt == VT_BSTR) {
        const std::u16string_view text = Trimmed(src.bstrVal);
        // A BSTR becomes a boolean by the words True or False in any case, and otherwise by
        // number, so "7" is true.
        if (vt == VT_BOOL && (EqualsIgnoringCase(text, u"True") || EqualsIgnoringCase(text, u"False"))) {
            value = EqualsIgnoringCase(text, u"True");
        } else if (HRESULT hr = ParseInteger(text, &value); FAILED(hr)) {
            return hr;
        }
    } else if (auto n = IntegerOf(src)) {
        value = *n;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    // Built aside so that out stays empty when the value does not fit.
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = StoreInteger(value, vt, &result);
    if (SUCCEEDED(hr)) *out = result;
    return hr;
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    // Zeroes the value union through its 64-bit member.
    pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    // Checked first, so an invalid type is reported and the VARIANT left as it is.
    if (!IsValidType(pvarg->vt)) return DISP_E_BADVARTYPE;
    // The switch compares the full vt, so by-reference strings and interfaces fall to default and
    // are not freed.
    switch (pvarg->vt) {
        case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal) pvarg->punkVal->Release();
            break;
        default: break;
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    // Without this early return, clearing the destination would free the source's own string
    // before it was copied.
    if (pvargDest == pvargSrc) return S_OK;
    if (!IsValidType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    // The destination is emptied first; if duplicating the string then fails, it stays empty.
    if (HRESULT hr = VariantClear(pvargDest); FAILED(hr)) return hr;
    // A bitwise copy, after which only the owned kinds get a string or reference of their own.
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && copy.bstrVal) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) {
        copy.punkVal->AddRef();
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!IsValidType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT result;
    VariantInit(&result);
    // The same type is a plain copy; any other type goes through Convert, which supports only the
    // integer, boolean and text types.
    HRESULT hr = pvarSrc->vt == vt ? VariantCopy(&result, pvarSrc) : Convert(*pvarSrc, wFlags, vt, &result);
    if (FAILED(hr)) return hr;
    // Built aside first: the source may be the destination itself.
    VariantClear(pvargDest);
    *pvargDest = result;
    return S_OK;
}
