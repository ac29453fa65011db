// What the script handler's tests share: the agent's result list as a test double and a fixture
// that makes one handler object per case.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CScriptTaskHandler.h"
#include "hl/strings.h"
#include "test_root.h"
#include "win32/atlbase.h"
#include "win32/objbase.h"
#include "win32/registry.h"

namespace script_test {

// Keeps every value written, with its value as text: a string as written, an integer in decimal, a
// boolean as "true" or "false".
class ResultList final : public ITaskParamList {
public:
    struct Entry {
        std::u16string name, type, value;
    };

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCount(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetValue(BSTR, BSTR*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetItem(LONG, BSTR*, BSTR*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetValue(BSTR name, BSTR type, VARIANT value) override {
        std::u16string text;
        if (value.vt == VT_BSTR) text.assign(value.bstrVal, SysStringLen(value.bstrVal));
        if (value.vt == VT_I4) text = hl::Utf8ToUtf16(std::to_string(value.lVal));
        if (value.vt == VT_BOOL) text = value.boolVal ? u"true" : u"false";
        entries.push_back({name, type, text});
        return S_OK;
    }

    std::vector<std::u16string> Names() const {
        std::vector<std::u16string> names;
        for (const Entry& e : entries) names.push_back(e.name);
        return names;
    }
    // The value written under `name`, or "(none)".
    std::u16string Value(const std::u16string& name) const {
        for (const Entry& e : entries)
            if (e.name == name) return e.value;
        return u"(none)";
    }

    std::vector<Entry> entries;
};

// Opens the handler's protected parts to the tests.
class TestHandler : public CScriptTaskHandler {
public:
    CScriptSettings& MutableSettings() { return m_settings; }
    CZvrIoHandler& IoHandler() { return m_ioHandler; }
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
        const std::u16string folder = hl::Utf8ToUtf16(std::filesystem::path(QAM_AGENT_DESKTOP).parent_path().string());
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zenvar\\Zenvar Agent", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                                static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))));
        RegCloseKey(key);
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
