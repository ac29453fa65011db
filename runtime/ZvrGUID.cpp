/*
 * Holds a GUID and converts it to and from text through the RPC UUID functions. Failures raise
 * CZvrException carrying the RPC status. Parsing strips braces, tries the wide form, and falls
 * back to the narrow form when the wide parser rejects the text. ToBString yields uppercase text
 * without braces, and Create generates a new value.
 */
#include "ZvrGUID.h"

#include "MBString.h"
#include "ZvrBoundary.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrWin32GUID";
// Length of the braced text form: 36 characters plus the two braces.
constexpr int kBracedChars = 38;
}  // namespace

CZvrWin32GUID::CZvrWin32GUID(const GUID& value) {
    ZvrBoundary(kClassName, u"CZvrWin32GUID(guid)", this, [&] { m_value = value; });
}

void CZvrWin32GUID::Assign(GUID& target) const {
    ZvrBoundary(kClassName, u"Assign(guid)", this, [&] { target = m_value; });
}

CZvrWin32GUID& CZvrWin32GUID::operator=(LPCWSTR text) {
    return ZvrBoundary(kClassName, u"operator=", this, [&]() -> CZvrWin32GUID& {
        // A null text is treated as empty.
        std::u16string trimmed = text ? text : u"";
        // Strips any number of leading and trailing braces. If the text is all braces, both erases
        // empty it, because the npos results cover the whole string.
        trimmed.erase(0, trimmed.find_first_not_of(u'{'));
        trimmed.erase(trimmed.find_last_not_of(u'}') + 1);
        GUID parsed = GUID_NULL;
        RPC_STATUS status = UuidFromStringW(reinterpret_cast<RPC_WSTR>(trimmed.data()), &parsed);
        // An invalid-string status is retried through a narrow copy. Any failure there raises from
        // FromStringA instead.
        if (status == RPC_S_INVALID_STRING_UUID) {
            FromStringA(CMBString(trimmed.c_str()).GetString());
            return *this;
        }
        if (status != RPC_S_OK)
            throw new CZvrException(u"Unable to convert string to a GUID", __LINE__, static_cast<DWORD>(status));
        m_value = parsed;
        return *this;
    });
}

CZvrWin32GUID& CZvrWin32GUID::operator=(const GUID& value) {
    return ZvrBoundary(kClassName, u"operator=(guid)", this, [&]() -> CZvrWin32GUID& {
        m_value = value;
        return *this;
    });
}

void CZvrWin32GUID::FromStringA(LPCSTR text) {
    ZvrBoundary(kClassName, u"FromStringA", this, [&] {
        GUID parsed = GUID_NULL;
        // The API takes a non-const pointer, so the constant text is cast. The text is only read.
        RPC_STATUS status = UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(text ? text : "")), &parsed);
        if (status != RPC_S_OK)
            throw new CZvrException(u"Unable to convert string A to a GUID", __LINE__, static_cast<DWORD>(status));
        m_value = parsed;
    });
}

CZvrString CZvrWin32GUID::ToString() const {
    return ZvrBoundary(kClassName, u"ToString", this, [&] {
        RPC_WSTR text = nullptr;
        RPC_STATUS status = UuidToStringW(&m_value, &text);
        if (status != RPC_S_OK)
            throw new CZvrException(u"Unable to convert GUID to string", __LINE__, static_cast<DWORD>(status));
        CZvrString result(reinterpret_cast<LPCWSTR>(text));
        // The result is copied before the RPC-allocated string is freed.
        status = RpcStringFreeW(&text);
        if (status != RPC_S_OK)
            throw new CZvrException(u"Unable to free string memory", __LINE__, static_cast<DWORD>(status));
        return result;
    });
}

std::string CZvrWin32GUID::ToStringA() const {
    return ZvrBoundary(kClassName, u"ToStringA", this, [&] {
        RPC_CSTR text = nullptr;
        RPC_STATUS status = UuidToStringA(&m_value, &text);
        if (status != RPC_S_OK)
            throw new CZvrException(u"Unable to convert GUID to string A", __LINE__, static_cast<DWORD>(status));
        std::string result(reinterpret_cast<const char*>(text));
        // The result is copied before the RPC-allocated string is freed.
        status = RpcStringFreeA(&text);
        if (status != RPC_S_OK)
            throw new CZvrException(u"Unable to free string memory A", __LINE__, static_cast<DWORD>(status));
        return result;
    });
}

// StringFromGUID2 writes the braced text plus a terminator and returns a positive count on
// success. Starting at braced + 1 and taking 36 characters drops both braces. The caller owns the
// returned BSTR. Either step failing is reported as E_OUTOFMEMORY.
BSTR CZvrWin32GUID::ToBString() const {
    return ZvrBoundary(kClassName, u"ToBString", this, [&] {
        WCHAR braced[kBracedChars + 1] = {};
        BSTR result = nullptr;
        if (StringFromGUID2(m_value, braced, kBracedChars + 1) > 0) {
            CharUpperW(braced);
            result = SysAllocStringLen(braced + 1, kBracedChars - 2);
        }
        if (!result)
            throw new CZvrException(u"Unable to convert GUID to string", __LINE__, static_cast<DWORD>(E_OUTOFMEMORY));
        return result;
    });
}

void CZvrWin32GUID::Create() {
    ZvrBoundary(kClassName, u"Create", this, [&] {
        GUID created = GUID_NULL;
        RPC_STATUS status = UuidCreate(&created);
        // The local-only status is accepted as success. On any other failure m_value is left
        // unchanged.
        if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY)
            throw new CZvrException(u"Unable to create new GUID", __LINE__, static_cast<DWORD>(status));
        m_value = created;
    });
}

int CZvrWin32GUID::Compare(const CZvrGUID& other) const {
    return ZvrBoundary(kClassName, u"Compare", this, [&] {
        // Copies are made because UuidCompare takes non-const pointers. It returns -1, 0 or 1.
        GUID mine = m_value, theirs = *other.Value();
        RPC_STATUS status = RPC_S_OK;
        int order = UuidCompare(&mine, &theirs, &status);
        if (status != RPC_S_OK)
            throw new CZvrException(u"Error while comparing GUIDs", __LINE__, static_cast<DWORD>(status));
        return order;
    });
}
