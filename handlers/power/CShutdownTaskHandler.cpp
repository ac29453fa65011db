#include "CShutdownTaskHandler.h"

const _ATL_INTMAP_ENTRY* CShutdownTaskHandler::_GetEntries() {
    // The only handler that answers IDispatch, through its IClientTask face.
    static const _ATL_INTMAP_ENTRY entries[] = {
        {&IID_IShutdownTaskHandler, offsetofclass(IShutdownTaskHandler, CShutdownTaskHandler)},
        {&IID_IDispatch, offsetofclass(IClientTask, CShutdownTaskHandler)},
        {&IID_IClientTask, offsetofclass(IClientTask, CShutdownTaskHandler)},
        {nullptr, 0},
    };
    return entries;
}

// The power action request and its outcome arrive with the power task's own work; until then the
// handler says plainly that it cannot run a task.
STDMETHODIMP CShutdownTaskHandler::Run(BSTR, ITaskParamList*, ITaskParamList*) { return E_NOTIMPL; }
