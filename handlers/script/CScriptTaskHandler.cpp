#include "CScriptTaskHandler.h"

#include "ZvrOutermostBoundary.h"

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

// Reading the task, running the script and turning its end into results arrive with the script
// task's own work; until then the handler says plainly that it cannot run a task.
STDMETHODIMP CScriptTaskHandler::Run(BSTR, ITaskParamList*, ITaskParamList*) { return E_NOTIMPL; }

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
