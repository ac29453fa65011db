/*
 * Tests _com_error's message text, the error info that its copies share, and the helpers that
 * build one and throw it. The message cases show how the text is chosen: codes that yield a
 * nonzero WCode are named as IDispatch errors by that number, and the others get the system text
 * or "Unknown error" with the hex value. The issue-error cases first put an error info on the
 * thread, then check whether throwing took it over, which depends on the object's answer to
 * ISupportErrorInfo. The report-and-throw test optionally registers a ProgID for the class to show
 * that it becomes the error's source.
 */
#include <string>

#include <gtest/gtest.h>

#include "com_test_objects.h"
#include "test_root.h"
#include "win32/atlbase.h"
#include "win32/comdef.h"
#include "win32/registry.h"

namespace {

// The class whose ProgID key the registered pass below writes under HKCR.
const GUID kClsid = {0x6A1B2C3D, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
const GUID kIid = {0xd103ccd0, 0xa13d, 0x4837, {0x95, 0x95, 0x35, 0xce, 0x0b, 0xca, 0xbf, 0x46}};

// Takes ownership of the BSTR: copies it, frees it and turns null into "(null)", so a missing text
// can be compared like any other.
std::u16string Text(BSTR b) {
    std::u16string s = b ? std::u16string(b, SysStringLen(b)) : u"(null)";
    SysFreeString(b);
    return s;
}

TEST(ComErrorTest, MessageText) {
    // Worked codes: 0x80040250 gives WCode 0x250 - 0x200 = 0x50 = 80, and 0x8004FFFF gives 0xFFFF
    // - 0x200 = 65023; 0x80040200 gives WCode 0 and 0x8FA31234 lies outside that range, so both
    // get the unknown-error text.
    struct Case {
        HRESULT hr;
        const char16_t* message;
    } cases[] = {
        {E_FAIL, u"Unspecified error"},                 // the system's text without its line break
        {static_cast<HRESULT>(0x80040250), u"IDispatch error #80"},
        {static_cast<HRESULT>(0x8004FFFF), u"IDispatch error #65023"},
        {static_cast<HRESULT>(0x80040200), u"Unknown error 0x80040200"},  // WCode 0: not an IDispatch code
        {static_cast<HRESULT>(0x80041234), u"IDispatch error #4148"},
        {static_cast<HRESULT>(0x8FA31234), u"Unknown error 0x8FA31234"},
    };
    for (const auto& c : cases) {
        _com_error error(c.hr);
        EXPECT_EQ(std::u16string(error.ErrorMessage()), c.message) << std::hex << c.hr;
        // The same pointer on both calls shows the text is built once and then kept in the error
        // object.
        EXPECT_EQ(error.ErrorMessage(), error.ErrorMessage()) << "cached";
        EXPECT_EQ(error.Error(), c.hr);
    }
    // WCode is the low word less 0x200 for these codes: 0x250 - 0x200 = 0x50; E_FAIL has none.
    EXPECT_EQ(_com_error(static_cast<HRESULT>(0x80040250)).WCode(), 0x50);
    EXPECT_EQ(_com_error(E_FAIL).WCode(), 0);
}

TEST(ComErrorTest, CopiesShareTheErrorInfo) {
    CComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"broken"));
    CComPtr<IErrorInfo> info;
    create.QueryInterface(&info);
    // The description set above must reach c through copy construction and then assignment over an
    // error that had none.
    _com_error a(E_FAIL, info, true);
    _com_error b = a;
    _com_error c(E_POINTER);
    c = b;
    EXPECT_EQ(Text(c.Description()), u"broken");
    // Without error info, both the description and the GUID read as empty.
    EXPECT_EQ(Text(_com_error(E_FAIL).Description()), u"(null)");
    EXPECT_EQ(_com_error(E_FAIL).GUID_(), GUID_NULL);
}

TEST(ComErrorTest, IssueErrorExAttachesTheThreadsErrorOnlyWhenSupported) {
    // Three outcomes: the object reports errors for kIid, it reports them only for another
    // interface, or it does not offer ISupportErrorInfo at all.
    struct Case {
        const char* what;
        bool answers;
        const IID& supported;
        bool attached;
    } cases[] = {
        {"supports the interface", true, kIid, true},
        {"supports another interface", true, IID_IDispatch, false},
        {"no ISupportErrorInfo", false, kIid, false},
    };
    for (const auto& c : cases) {
        CComPtr<ICreateErrorInfo> create;
        CreateErrorInfo(&create);
        create->SetDescription(const_cast<LPOLESTR>(u"from the object"));
        CComPtr<IErrorInfo> info;
        create.QueryInterface(&info);
        // A fresh error info sits on the thread before each throw, so GetErrorInfo afterwards
        // tells whether the throw took it: S_FALSE means it was attached and the slot emptied,
        // S_OK means it is still there.
        SetErrorInfo(0, info);
        com_test::SupportsErrorInfo object(c.supported, c.answers);
        try {
            _com_issue_errorex(DISP_E_EXCEPTION, &object, kIid);
            ADD_FAILURE() << "did not throw";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), DISP_E_EXCEPTION) << c.what;
            EXPECT_EQ(Text(e.Description()), c.attached ? u"from the object" : u"(null)") << c.what;
        }
        // A count of 1 again shows that any reference taken through ISupportErrorInfo was released
        // in every case.
        EXPECT_EQ(object.refs.load(), 1u) << c.what << ": the ISupportErrorInfo reference is released";
        CComPtr<IErrorInfo> left;
        EXPECT_EQ(GetErrorInfo(0, &left), c.attached ? S_FALSE : S_OK) << c.what << ": attaching takes it over";
    }
}

TEST(ComErrorTest, IssueErrorAndRaiseError) {
    try {
        // Without an object, the thrown error carries no error info.
        _com_issue_error(E_OUTOFMEMORY);
        ADD_FAILURE();
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
        EXPECT_EQ(e.ErrorInfo(), nullptr);
    }
}

TEST(ComErrorTest, AtlReportAndThrowCarriesDescriptionGuidAndSource) {
    // The unregistered pass runs first; the registered pass writes to HKCR and is skipped unless
    // the test runs as root.
    for (bool registered : {false, true}) {
        if (registered) {
            if (!hl_test::IsRoot()) GTEST_SKIP() << "registering a class in HKCR needs root";
            HKEY key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{6A1B2C3D-1111-4222-8333-444455556666}\\ProgID", 0,
                                      nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            const char16_t progId[] = u"Hearthline.ScriptTaskHandler.1";
            // sizeof includes the terminating NUL, which REG_SZ data carries as part of its byte
            // count.
            ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId), sizeof progId),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        try {
            // Expected to throw, carrying the description, the interface id as its GUID and, once
            // registered, the ProgID as its source.
            AtlReportAndThrow(E_FAIL, u"Failed to load the task XML", kIid, kClsid);
            ADD_FAILURE() << "AtlReportAndThrow returned instead of throwing";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_FAIL);
            EXPECT_EQ(Text(e.Description()), u"Failed to load the task XML");
            EXPECT_EQ(e.GUID_(), kIid);
            EXPECT_EQ(Text(e.Source()), registered ? u"Hearthline.ScriptTaskHandler.1" : u"(null)");
        }
    }
    try {
        // With both ids null, the error has no GUID and no source.
        AtlReportAndThrow(E_FAIL, u"no ids", GUID_NULL, GUID_NULL);
        ADD_FAILURE() << "AtlReportAndThrow returned instead of throwing";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.GUID_(), GUID_NULL);
        EXPECT_EQ(Text(e.Source()), u"(null)");
    }
}

}  // namespace
