/*
 * Implements the power service object's COM methods. It answers as IUnknown, IDispatch and
 * IQamPowerService, and describes no dispatch members. Both power methods act on a machine chosen
 * per call by MachineForRoot. PerformPowerAction parses the element into a request and passes it,
 * the raw text and the configured delay to CarryOutPowerAction. GetPowerActionState asks a machine
 * of the same kind whether a restart or shutdown still waits.
 */
#include "QamPowerService.h"

#include <memory>
#include <string>

#include "power_action.h"
#include "power_machines.h"

STDMETHODIMP CQamPowerService::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IQamPowerService) return E_NOINTERFACE;
    *ppv = static_cast<IQamPowerService*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CQamPowerService::Release() {
    const ULONG left = --m_refs;
    // The count starts at 1 in the constructor. Deleting at zero runs the destructor, which drops
    // this object's module lock.
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CQamPowerService::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CQamPowerService::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP CQamPowerService::GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) {
    if (cNames > 0 && !rgDispId) return E_POINTER;
    // Every name gets DISPID_UNKNOWN. A call with zero names succeeds.
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = -1;  // DISPID_UNKNOWN
    return cNames ? DISP_E_UNKNOWNNAME : S_OK;
}

STDMETHODIMP CQamPowerService::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return DISP_E_MEMBERNOTFOUND;
}

STDMETHODIMP CQamPowerService::GetPowerActionState(VARIANT*, ULONG* flags) {
    if (!flags) return E_POINTER;
    *flags = 0;
    bool waiting = false;
    // A failed query is returned as is, and `flags` stays 0.
    const HRESULT hr = MachineForRoot()->ActionWaiting(&waiting);
    if (SUCCEEDED(hr) && waiting) *flags |= QAM_POWER_ACTION_NOT_STARTED;
    return hr;
}

STDMETHODIMP CQamPowerService::PerformPowerAction(BSTR powerActionXml) {
    // SysStringLen gives 0 for a null BSTR, so a null argument becomes empty text.
    const std::u16string xml(powerActionXml ? powerActionXml : u"", SysStringLen(powerActionXml));
    PowerRequest request;
    HRESULT hr = ParsePowerAction(xml.c_str(), &request);
    if (FAILED(hr)) return hr;
    return CarryOutPowerAction(request, xml, *MachineForRoot(), PowerActionDelaySeconds());
}
