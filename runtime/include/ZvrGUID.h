// GUID wrappers: CZvrGUID fixes the slot table, CZvrWin32GUID fills it with the RPC and OLE
// functions. Failures raise CZvrException with the RPC status as OS error.
#pragma once

#include <string>

#include "ZvrString.h"
#include "win32/com.h"

class CZvrGUID {
public:
    CZvrGUID() = default;
    explicit CZvrGUID(const GUID& value) : m_value(value) {}

    // The slot order is part of the contract.
    virtual void Assign(GUID& target) const = 0;
    virtual CZvrGUID& operator=(LPCWSTR text) = 0;
    virtual CZvrGUID& operator=(const GUID& value) = 0;
    virtual CZvrString ToString() const = 0;
    // Upper case, without braces; the caller frees it with SysFreeString.
    virtual BSTR ToBString() const = 0;
    virtual void Create() = 0;
    virtual const GUID* Value() const { return &m_value; }
    virtual GUID* Value() { return &m_value; }
    // -1, 0 or 1.
    virtual int Compare(const CZvrGUID& other) const = 0;
    virtual ~CZvrGUID() = default;

protected:
    CZvrGUID(const CZvrGUID&) = default;
    CZvrGUID& operator=(const CZvrGUID&) = default;

    GUID m_value = GUID_NULL;
};

class CZvrWin32GUID : public CZvrGUID {
public:
    CZvrWin32GUID() = default;
    CZvrWin32GUID(const GUID& value);
    CZvrWin32GUID(const CZvrWin32GUID&) = default;
    CZvrWin32GUID& operator=(const CZvrWin32GUID&) = default;

    void Assign(GUID& target) const override;
    // Braces around the text are optional; null parses as the empty text.
    CZvrWin32GUID& operator=(LPCWSTR text) override;
    CZvrWin32GUID& operator=(const GUID& value) override;
    // Lower case, without braces.
    CZvrString ToString() const override;
    BSTR ToBString() const override;
    void Create() override;
    int Compare(const CZvrGUID& other) const override;
    ~CZvrWin32GUID() override = default;

    void FromStringA(LPCSTR text);
    std::string ToStringA() const;
};
