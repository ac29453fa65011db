// The module object of Hearthline.
#pragma once

#include "AtlDllModule.h"

class CZenvar_ScriptTask_TaskAgentModule : public CAtlDllModule {
public:
    static constexpr UINT kAppIdScript = 101;

protected:
    UINT AppIdScriptResource() const override { return kAppIdScript; }
    const WCHAR* AppId() const override { return u"{1350a533-57f7-42c1-b699-b50b110de872}"; }
};

// The module's state, created by the library's static start-up.
CZenvar_ScriptTask_TaskAgentModule& TaskAgentModule();
