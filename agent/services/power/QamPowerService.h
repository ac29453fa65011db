// The agent's power service: carries out power action elements handed over by the power action
// task handler and tells whether the last restart or shutdown initiated still waits to start.
#pragma once

#include <atomic>

#include "handlers/PowerService.h"

// The module's lock count: every live object and every LockServer(TRUE) holds one.
void LockPowerServiceModule();
void UnlockPowerServiceModule();

class CQamPowerService final : public IQamPowerService {
public:
    CQamPowerService() { LockPowerServiceModule(); }
    CQamPowerService(const CQamPowerService&) = delete;
    CQamPowerService& operator=(const CQamPowerService&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override;

    // Called through its vtable only: it describes no members for dispatch.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

#define QAM_POWER_SERVICE_NOT_IMPLEMENTED(n) \
    STDMETHODIMP Reserved##n() override { return E_NOTIMPL; }
    QAM_POWER_SERVICE_SLOTS_BEFORE_STATE(QAM_POWER_SERVICE_NOT_IMPLEMENTED)
    QAM_POWER_SERVICE_SLOTS_BEFORE_ACTION(QAM_POWER_SERVICE_NOT_IMPLEMENTED)
#undef QAM_POWER_SERVICE_NOT_IMPLEMENTED

    STDMETHODIMP GetPowerActionState(VARIANT* reserved, ULONG* flags) override;
    STDMETHODIMP PerformPowerAction(BSTR powerActionXml) override;

private:
    ~CQamPowerService() { UnlockPowerServiceModule(); }
    std::atomic<ULONG> m_refs{1};
};
