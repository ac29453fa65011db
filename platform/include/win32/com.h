// COM's binary contract: interfaces as abstract classes in slot order (no virtual destructors, so
// each vtable holds exactly the slots listed), BSTR, VARIANT and the thread's error information.
#pragma once

#include <type_traits>

#include "win32/core.h"

#define interface struct
#define STDMETHOD(m) virtual HRESULT STDMETHODCALLTYPE m
#define STDMETHOD_(t, m) virtual t STDMETHODCALLTYPE m
#define PURE = 0
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(t) t STDMETHODCALLTYPE

typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef unsigned short VARTYPE;
typedef double DATE;
typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
} CY;

extern "C" {
extern const IID IID_IUnknown;          // {00000000-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory;     // {00000001-0000-0000-C000-000000000046}
extern const IID IID_IDispatch;         // {00020400-0000-0000-C000-000000000046}
extern const IID IID_IErrorInfo;        // {1CF2B120-547D-101B-8E65-08002B2BD119}
extern const IID IID_ICreateErrorInfo;  // {22F03340-547D-101B-8E65-08002B2BD119}
extern const IID IID_ISupportErrorInfo; // {DF0B3D60-548F-101B-8E65-08002B2BD119}
extern const IID IID_IRunnableObject;   // {00000126-0000-0000-C000-000000000046}
}

// __uuidof for interface types: each interface names its id once with HL_DEFINE_IID (at global
// scope, after its declaration). Expressions are not accepted, only types.
namespace hl {
template <typename T>
struct InterfaceId;
}  // namespace hl
#define HL_DEFINE_IID(Interface, iid)              \
    template <>                                    \
    struct hl::InterfaceId<Interface> {            \
        static const IID& Get() { return iid; }    \
    }
#define __uuidof(T) (::hl::InterfaceId<std::remove_cv_t<T>>::Get())

interface IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;
};
typedef IUnknown* LPUNKNOWN;

interface IClassFactory : public IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;
};

interface ITypeInfo;

typedef struct tagDISPPARAMS DISPPARAMS;
typedef struct tagEXCEPINFO EXCEPINFO;
typedef struct tagVARIANT VARIANT;

interface IDispatch : public IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
    STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};

interface IErrorInfo : public IUnknown {
    STDMETHOD(GetGUID)(GUID* pGUID) PURE;
    STDMETHOD(GetSource)(BSTR* pBstrSource) PURE;
    STDMETHOD(GetDescription)(BSTR* pBstrDescription) PURE;
    STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) PURE;
    STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) PURE;
};

interface ICreateErrorInfo : public IUnknown {
    STDMETHOD(SetGUID)(REFGUID rguid) PURE;
    STDMETHOD(SetSource)(LPOLESTR szSource) PURE;
    STDMETHOD(SetDescription)(LPOLESTR szDescription) PURE;
    STDMETHOD(SetHelpFile)(LPOLESTR szHelpFile) PURE;
    STDMETHOD(SetHelpContext)(DWORD dwHelpContext) PURE;
};

interface ISupportErrorInfo : public IUnknown {
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;
};

interface IRunnableObject : public IUnknown {
    STDMETHOD(GetRunningClass)(LPCLSID lpClsid) PURE;
    STDMETHOD(Run)(void* pbc) PURE;
    STDMETHOD_(BOOL, IsRunning)() PURE;
    STDMETHOD(LockRunning)(BOOL fLock, BOOL fLastUnlockCloses) PURE;
    STDMETHOD(SetContainedObject)(BOOL fContained) PURE;
};

HL_DEFINE_IID(IUnknown, IID_IUnknown);
HL_DEFINE_IID(IClassFactory, IID_IClassFactory);
HL_DEFINE_IID(IDispatch, IID_IDispatch);
HL_DEFINE_IID(IErrorInfo, IID_IErrorInfo);
HL_DEFINE_IID(ICreateErrorInfo, IID_ICreateErrorInfo);
HL_DEFINE_IID(ISupportErrorInfo, IID_ISupportErrorInfo);
HL_DEFINE_IID(IRunnableObject, IID_IRunnableObject);

// ---- BSTR: length-prefixed (4 bytes, in bytes) UTF-16, NUL-terminated ---------------------------
// A BSTR may hold embedded NULs; its length is the prefix, not the first NUL. The null BSTR is the
// empty string: SysStringLen(null) is 0 and SysFreeString(null) does nothing.
HL_API BSTR SysAllocString(const OLECHAR* psz);
HL_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
HL_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
HL_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
HL_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
HL_API void SysFreeString(BSTR bstrString);
HL_API UINT SysStringLen(BSTR pbstr);
HL_API UINT SysStringByteLen(BSTR bstr);

HL_API LPVOID CoTaskMemAlloc(SIZE_T cb);
HL_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
HL_API void CoTaskMemFree(LPVOID pv);

// ---- VARIANT --------------------------------------------------------------------------------------
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        VARIANT* pvarVal;
        PVOID byref;
    };
};
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;
#define V_VT(X) ((X)->vt)
#define V_BSTR(X) ((X)->bstrVal)
#define V_I4(X) ((X)->lVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_DISPATCH(X) ((X)->pdispVal)

struct tagDISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};
struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(struct tagEXCEPINFO*);
    HRESULT scode;
};

HL_API void VariantInit(VARIANTARG* pvarg);
HL_API HRESULT VariantClear(VARIANTARG* pvarg);
HL_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10
// Conversions between VT_EMPTY, VT_I2, VT_I4, VT_UI4, VT_I8, VT_BOOL and VT_BSTR (numbers in the
// invariant culture, booleans as "True"/"False" and -1/0); others give DISP_E_TYPEMISMATCH.
// A boolean becomes "True"/"False" with VARIANT_ALPHABOOL or VARIANT_LOCALBOOL, else "-1"/"0"; text
// becomes a boolean from "True"/"False" (any case) or a number. A value out of the target's range
// gives DISP_E_OVERFLOW; an invalid source type DISP_E_BADVARTYPE. On failure pvargDest is unchanged.
HL_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

// ---- error information (per thread) --------------------------------------------------------------
HL_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
HL_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands over the thread's error information and clears it; S_FALSE (and null) when there is none.
HL_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
