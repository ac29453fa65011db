// The class that the activation tests' in-process server offers.
#pragma once

#include "windows.h"

// {C0FFEE00-0000-4000-8000-000000000001}
inline constexpr CLSID CLSID_TestThing = {0xC0FFEE00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
// {C0FFEE00-0000-4000-8000-000000000002}
inline constexpr IID IID_ITestThing = {0xC0FFEE00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};

interface ITestThing : public IUnknown {
    // The address of a variable of the module: equal for every object when the module is loaded once.
    STDMETHOD_(int*, ModuleTag)() PURE;
    STDMETHOD_(BOOL, WasRun)() PURE;
};
