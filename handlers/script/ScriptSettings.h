// The script task's settings, read from its task XML by GetScriptInformation.
#pragma once

#include <string>
#include <vector>

#include "qamutility/wipe.h"

struct CScriptSettings {
    std::u16string scriptText;
    std::u16string scriptExtension;
    std::u16string scriptCommandLine;
    WipedString userName;
    WipedString password;
    std::u16string runAs;
    bool runNonElevated = false;
    DWORD collectOutput = 0;
    int32_t windowMode = 0;
    bool killChildProcesses = false;
    bool anyReturnCodeSucceeds = false;
    std::vector<int32_t> successCodes;
};
