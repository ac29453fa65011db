#include "CServiceControlTaskHandler.h"

const _ATL_INTMAP_ENTRY* CServiceControlTaskHandler::_GetEntries() {
    static const _ATL_INTMAP_ENTRY entries[] = {
        {&IID_IServiceControlTaskHandler, offsetofclass(IServiceControlTaskHandler, CServiceControlTaskHandler)},
        {&IID_IClientTask, offsetofclass(IClientTask, CServiceControlTaskHandler)},
        {nullptr, 0},
    };
    return entries;
}

// The service task and its controller arrive with their own work; until then the handler says
// plainly that it cannot run a task.
STDMETHODIMP CServiceControlTaskHandler::Run(BSTR, ITaskParamList*, ITaskParamList*) { return E_NOTIMPL; }
