#include "CWebServiceTaskHandler.h"

const _ATL_INTMAP_ENTRY* CWebServiceTaskHandler::_GetEntries() {
    static const _ATL_INTMAP_ENTRY entries[] = {
        {&IID_IWebServiceTaskHandler, offsetofclass(IWebServiceTaskHandler, CWebServiceTaskHandler)},
        {&IID_IClientTask, offsetofclass(IClientTask, CWebServiceTaskHandler)},
        {nullptr, 0},
    };
    return entries;
}

// The SOAP post through the agent's transport arrives with the web service task's own work; until
// then the handler says plainly that it cannot run a task.
STDMETHODIMP CWebServiceTaskHandler::Run(BSTR, ITaskParamList*, ITaskParamList*) { return E_NOTIMPL; }

// Stop aborts the request in progress; while Run cannot post, no request is ever in progress.
STDMETHODIMP CWebServiceTaskHandler::Stop() { return S_OK; }
