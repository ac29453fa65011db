#include "CScriptTaskHandler.h"

#include "ZvrOutermostBoundary.h"
#include "win32/atlbase.h"

namespace {
constexpr WCHAR kClassName[] = u"CScriptTaskHandler";
}

const _ATL_INTMAP_ENTRY* CScriptTaskHandler::_GetEntries() {
    static const _ATL_INTMAP_ENTRY entries[] = {
        {&IID_IScriptTaskHandler, offsetofclass(IScriptTaskHandler, CScriptTaskHandler)},
        {&IID_IClientTask, offsetofclass(IClientTask, CScriptTaskHandler)},
        {nullptr, 0},
    };
    return entries;
}

// The agent learns how a script task went from its results: a script failure is written there
// and Run still succeeds. The percentage counts from here, however long the handler waited for Run.
STDMETHODIMP CScriptTaskHandler::Run(BSTR taskXml, ITaskParamList*, ITaskParamList* resultParams) {
    CComPtr<ITaskParamList> results = resultParams;
    return ZvrOutermostBoundary(kClassName, u"Run", [&]() -> HRESULT {
        m_state.MarkStart();
        try {
            RunScript(taskXml, results);
        } catch (CZvrException* exception) {
            ProcessScriptException(exception, exception->GetType(), results);
            exception->Delete();
        }
        return S_OK;
    });
}

STDMETHODIMP CScriptTaskHandler::GetStatusText(BSTR* statusText) {
    if (!statusText) return E_POINTER;
    return ZvrOutermostBoundary(kClassName, u"GetStatusText", [&] { *statusText = m_state.GetStatusText(); });
}

STDMETHODIMP CScriptTaskHandler::GetStatusPercent(SHORT* percent) {
    if (!percent) return E_POINTER;
    return ZvrOutermostBoundary(kClassName, u"GetStatusPercent", [&] { *percent = m_state.GetStatusPercent(); });
}

STDMETHODIMP CScriptTaskHandler::Stop() {
    return ZvrOutermostBoundary(kClassName, u"Stop", [&] { m_state.Stop(); });
}
