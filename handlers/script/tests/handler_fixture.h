// What the script handler's tests share: a fixture that makes one handler object per case.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CScriptTaskHandler.h"
#include "recording_list.h"
#include "hl/strings.h"
#include "machine_settings.h"
#include "test_root.h"
#include "win32/atlbase.h"
#include "win32/objbase.h"
#include "win32/registry.h"

namespace script_test {

using ResultList = handler_test::RecordingList;

// Opens the handler's protected parts to the tests.
class TestHandler : public CScriptTaskHandler {
public:
    CScriptSettings& MutableSettings() { return m_settings; }
    CZvrIoHandler& IoHandler() { return m_ioHandler; }
    CTaskHandlerState& State() { return m_state; }
};

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IUnknown* unk = nullptr;
        ASSERT_EQ(S_OK, CComCreator<CComObject<TestHandler>>::CreateInstance(nullptr, IID_IUnknown, (void**)&unk));
        handler_ = static_cast<CComObject<TestHandler>*>(static_cast<IScriptTaskHandler*>(unk));
    }
    void TearDown() override {
        if (handler_) handler_->Release();
        CoUninitialize();
    }
    // Launchers read the agent's install folder, where the output proxy is.
    static void SetInstallDir() {
        hl_test::SetInstallDir(std::filesystem::path(QAM_AGENT_DESKTOP).parent_path().string());
    }
    // Records of every severity go to the log of this program.
    static void LogEverything() {
        const DWORD mask = 0xFF;
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  u"Software\\Zenvar\\Zenvar Agent\\Event Logging\\handlers_script_tests\\logfile", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Severity", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask), sizeof mask));
        RegCloseKey(key);
    }
    static std::string Log() {
        return hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log"));
    }

    CComObject<TestHandler>* handler_ = nullptr;
};

}  // namespace script_test
