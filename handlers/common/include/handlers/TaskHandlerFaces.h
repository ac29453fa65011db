// The two faces of a handler object: its own dual interface first and IClientTask second. Both are
// IDispatch interfaces with one implementation: the type information is that of the handler's own
// interface in the registered HearthlineLib; the own interfaces are empty and IClientTask is called
// through its vtable, so no name resolves and nothing is invoked by dispatch.
#pragma once

#include "atl/atl_object.h"
#include "handlers/ClientTask.h"
#include "handlers/HearthlineLib.h"

// The ITypeInfo of iid in the registered HearthlineLib 1.0.
HRESULT GetHearthlineTypeInfo(REFIID iid, ITypeInfo** ppTInfo);

template <class OwnInterface, const IID* OwnIid>
class CTaskHandlerFaces : public CComObjectRootEx, public OwnInterface, public IClientTask {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) return E_POINTER;
        *ppTInfo = nullptr;
        if (iTInfo != 0) return DISP_E_BADINDEX;
        return GetHearthlineTypeInfo(*OwnIid, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        if (cNames > 0 && (!rgszNames || !rgDispId)) return E_POINTER;
        for (UINT i = 0; i < cNames; ++i) rgDispId[i] = -1;  // DISPID_UNKNOWN
        return cNames ? DISP_E_UNKNOWNNAME : S_OK;
    }
    STDMETHODIMP Invoke(DISPID, REFIID riid, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return riid != IID_NULL ? DISP_E_UNKNOWNINTERFACE : DISP_E_MEMBERNOTFOUND;
    }
};
