// Settings of the agent that tests write into the current root's registry, as the installation
// would. For test programs that link the platform layer.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "win32/registry.h"

namespace hl_test {

// Writes a text value under HKEY_LOCAL_MACHINE\key, making the key when it is missing.
inline void SetMachineText(const char16_t* key, const char16_t* name, const std::string& text) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    const std::u16string value = hl::Utf8ToUtf16(text);
    EXPECT_EQ(RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(opened);
}

// The folder of the agent's programs, where launchers find the output proxy.
inline void SetInstallDir(const std::string& folder) {
    SetMachineText(u"Software\\Zenvar\\Zenvar Agent", u"InstallDir", folder);
}

}  // namespace hl_test
