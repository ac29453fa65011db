// ATL's owning wrappers for interface pointers, BSTRs and kernel handles, as the handlers and the
// agent's programs use them.
#pragma once

#include <memory>

#include "win32/com.h"
#include "win32/core.h"

template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(T* lp) noexcept : p(lp) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& that) noexcept : CComPtr(that.p) {}
    CComPtr(CComPtr&& that) noexcept : p(that.p) { that.p = nullptr; }
    ~CComPtr() { Release(); }

    T* operator=(T* lp) noexcept {
        if (lp) lp->AddRef();
        Release();
        p = lp;
        return p;
    }
    T* operator=(const CComPtr& that) noexcept { return *this = that.p; }
    T* operator=(CComPtr&& that) noexcept {
        if (this != std::addressof(that)) {
            Release();
            p = that.p;
            that.p = nullptr;
        }
        return p;
    }

    operator T*() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    T* operator->() const noexcept { return p; }
    // For out parameters. Unlike ATL, a held pointer is released rather than leaked.
    T** operator&() noexcept {
        Release();
        return &p;
    }
    bool operator!() const noexcept { return p == nullptr; }

    void Release() noexcept {
        T* held = p;
        if (held) {
            p = nullptr;
            held->Release();
        }
    }
    void Attach(T* lp) noexcept {
        if (p) p->Release();
        p = lp;
    }
    T* Detach() noexcept {
        T* held = p;
        p = nullptr;
        return held;
    }
    HRESULT CopyTo(T** ppT) const noexcept {
        if (!ppT) return E_POINTER;
        *ppT = p;
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const noexcept {
        return p ? p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp)) : E_POINTER;
    }

    T* p = nullptr;
};

// Owns a kernel handle and closes it on every way out. Functions that return a handle through a
// pointer are given &m_h. Unlike ATL's, INVALID_HANDLE_VALUE counts as no handle too, since the
// file and pipe calls report failure with it.
class CHandle {
public:
    CHandle() noexcept = default;
    explicit CHandle(HANDLE h) noexcept : m_h(h) {}
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    ~CHandle() { Close(); }

    operator HANDLE() const noexcept { return m_h; }
    bool IsValid() const noexcept { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void Attach(HANDLE h) noexcept {
        Close();
        m_h = h;
    }
    HANDLE Detach() noexcept {
        HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    void Close() noexcept {
        if (IsValid()) CloseHandle(m_h);
        m_h = nullptr;
    }

    HANDLE m_h = nullptr;
};

class CComBSTR {
public:
    CComBSTR() noexcept = default;
    CComBSTR(const OLECHAR* s) : m_str(SysAllocString(s)) {}
    CComBSTR(const CComBSTR& that) : m_str(that.Copy()) {}
    CComBSTR(CComBSTR&& that) noexcept : m_str(that.m_str) { that.m_str = nullptr; }
    CComBSTR& operator=(const CComBSTR& that) {
        if (this != std::addressof(that)) {
            BSTR fresh = that.Copy();
            SysFreeString(m_str);
            m_str = fresh;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& that) noexcept {
        if (this != std::addressof(that)) {
            SysFreeString(m_str);
            m_str = that.m_str;
            that.m_str = nullptr;
        }
        return *this;
    }
    ~CComBSTR() { SysFreeString(m_str); }

    operator BSTR() const noexcept { return m_str; }
    // For out parameters; a held string is freed first.
    BSTR* operator&() noexcept {
        Empty();
        return &m_str;
    }
    bool operator!() const noexcept { return m_str == nullptr; }
    unsigned int Length() const noexcept { return SysStringLen(m_str); }
    BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
    HRESULT CopyTo(BSTR* pbstr) const {
        if (!pbstr) return E_POINTER;
        *pbstr = Copy();
        return *pbstr || !m_str ? S_OK : E_OUTOFMEMORY;
    }
    void Attach(BSTR src) noexcept {
        if (src != m_str) SysFreeString(m_str);
        m_str = src;
    }
    BSTR Detach() noexcept {
        BSTR s = m_str;
        m_str = nullptr;
        return s;
    }
    void Empty() noexcept {
        SysFreeString(m_str);
        m_str = nullptr;
    }

    BSTR m_str = nullptr;
};
