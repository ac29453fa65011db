// COM activation: apartments, class objects found through HKCR\CLSID\{...}\InprocServer32 or
// registered by the process itself, ProgIDs, OleRun, the global interface table, the transacted
// registry functions and ATL's per-user registration switch.
#pragma once

#include "win32/com.h"
#include "win32/registry.h"

// ---- apartments -----------------------------------------------------------------------------------
typedef enum tagCOINIT {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)

// The first call on a thread gives S_OK, later ones with the same model S_FALSE, a different model
// RPC_E_CHANGED_MODE. There is no marshalling: every object is called directly from any thread, as
// the free-threaded classes that this system registers expect.
HL_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HL_API HRESULT CoInitialize(LPVOID pvReserved);
HL_API void CoUninitialize(void);

// ---- class objects --------------------------------------------------------------------------------
typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

typedef enum tagREGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
} REGCLS;

typedef struct _COSERVERINFO COSERVERINFO;

// Classes the process registered itself come first; then the in-process server named by the
// registry, loaded once per process. A class without that key gives REGDB_E_CLASSNOTREG, a module
// that cannot be loaded HRESULT_FROM_WIN32 of the loader's error, one without DllGetClassObject
// CO_E_ERRORINDLL.
HL_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                                LPVOID* ppv);
HL_API HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
HL_API HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                     LPDWORD lpdwRegister);
HL_API HRESULT CoRevokeClassObject(DWORD dwRegister);
// Unloads every in-process server whose DllCanUnloadNow answers S_OK.
HL_API void CoFreeUnusedLibraries(void);

HL_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// The result is allocated with CoTaskMemAlloc.
HL_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// Puts an object that implements IRunnableObject into its running state; other objects already run.
HL_API HRESULT OleRun(LPUNKNOWN pUnknown);

// ---- the global interface table -------------------------------------------------------------------
extern "C" {
extern const CLSID CLSID_StdGlobalInterfaceTable;  // {00000323-0000-0000-C000-000000000046}
extern const IID IID_IGlobalInterfaceTable;        // {00000146-0000-0000-C000-000000000046}
}

interface IGlobalInterfaceTable : public IUnknown {
    STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) PURE;
    STDMETHOD(RevokeInterfaceFromGlobal)(DWORD dwCookie) PURE;
    STDMETHOD(GetInterfaceFromGlobal)(DWORD dwCookie, REFIID riid, void** ppv) PURE;
};

// ---- kernel transactions and the transacted registry functions --------------------------------------
// The registry offers no transactions on this platform: CreateTransaction fails with
// ERROR_NOT_SUPPORTED (50), and so do the transacted functions, so callers take their
// non-transacted path as they do on systems without a transaction manager.
HL_API HANDLE CreateTransaction(LPSECURITY_ATTRIBUTES lpTransactionAttributes, LPGUID UOW, DWORD CreateOptions,
                                DWORD IsolationLevel, DWORD IsolationFlags, DWORD Timeout, LPWSTR Description);
HL_API BOOL CommitTransaction(HANDLE TransactionHandle);
HL_API BOOL RollbackTransaction(HANDLE TransactionHandle);
HL_API LSTATUS RegCreateKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                       REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                       PHKEY phkResult, LPDWORD lpdwDisposition, HANDLE hTransaction,
                                       PVOID pExtendedParemeter);
HL_API LSTATUS RegOpenKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                     PHKEY phkResult, HANDLE hTransaction, PVOID pExtendedParemeter);
HL_API LSTATUS RegDeleteKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved,
                                       HANDLE hTransaction, PVOID pExtendedParameter);

// ---- ATL's per-user registration switch (process-wide) ----------------------------------------------
// While enabled, registrars write what they would write to HKCR to HKCU\Software\Classes, and type
// libraries are registered with RegisterTypeLibForUser.
HL_API HRESULT AtlSetPerUserRegistration(bool bEnable);
HL_API HRESULT AtlGetPerUserRegistration(bool* pbEnabled);
