/*
 * Tests the error info object and the per-thread error slot. One object made by CreateErrorInfo
 * answers both ICreateErrorInfo and IErrorInfo, so what is set through one reads back through the
 * other. GetErrorInfo hands over the thread's current error and empties the slot, and each thread
 * keeps a slot of its own.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "win32/atlbase.h"
#include "win32/com.h"

namespace {

const GUID kSomeIid = {0xd103ccd0, 0xa13d, 0x4837, {0x95, 0x95, 0x35, 0xce, 0x0b, 0xca, 0xbf, 0x46}};

// Uses EXPECT instead of ASSERT because the helper returns a value; on failure it returns a null
// pointer.
CComPtr<IErrorInfo> MakeErrorInfo(const char16_t* description) {
    CComPtr<ICreateErrorInfo> create;
    EXPECT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(description));
    CComPtr<IErrorInfo> info;
    EXPECT_EQ(create.QueryInterface(&info), S_OK);
    return info;
}

// The CComBSTR receives the description and frees it; a null text becomes "(null)".
std::u16string DescriptionOf(IErrorInfo* info) {
    CComBSTR text;
    info->GetDescription(&text);
    return text.m_str ? std::u16string(text.m_str) : u"(null)";
}

TEST(ErrorInfoTest, OneObjectAnswersBothInterfaces) {
    CComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetGUID(kSomeIid);
    create->SetSource(const_cast<LPOLESTR>(u"Hearthline.Script"));
    create->SetDescription(const_cast<LPOLESTR>(u"Bad XML"));
    create->SetHelpContext(7);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(create.QueryInterface(&info), S_OK);
    GUID id;
    info->GetGUID(&id);
    EXPECT_EQ(id, kSomeIid);
    CComBSTR source, helpFile;
    info->GetSource(&source);
    EXPECT_EQ(std::u16string(source.m_str), u"Hearthline.Script");
    EXPECT_EQ(DescriptionOf(info), u"Bad XML");
    info->GetHelpFile(&helpFile);
    EXPECT_EQ(helpFile.m_str, nullptr) << "a text never set reads as null";
    DWORD context = 0;
    info->GetHelpContext(&context);
    EXPECT_EQ(context, 7u);
    CComPtr<IUnknown> other;
    // The object answers only for its error interfaces; IDispatch is refused.
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
}

TEST(ErrorInfoTest, GetHandsTheThreadsErrorOverAndClearsIt) {
    CComPtr<IErrorInfo> info = MakeErrorInfo(u"first");
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    // Setting again replaces the first error, so only "second" can be read back.
    ASSERT_EQ(SetErrorInfo(0, MakeErrorInfo(u"second")), S_OK) << "replaces (and releases) the first";
    CComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    EXPECT_EQ(DescriptionOf(taken), u"second");
    CComPtr<IErrorInfo> none;
    // The first Get emptied the slot, so the second finds nothing and leaves the pointer null.
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    EXPECT_EQ(none.p, nullptr);
    // A null out-parameter is refused with E_INVALIDARG.
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST(ErrorInfoTest, EachThreadHasItsOwn) {
    ASSERT_EQ(SetErrorInfo(0, MakeErrorInfo(u"main")), S_OK);
    std::thread([] {
        CComPtr<IErrorInfo> seen;
        // A new thread starts with an empty slot even though the main thread's holds "main".
        EXPECT_EQ(GetErrorInfo(0, &seen), S_FALSE) << "another thread's error is not visible";
        SetErrorInfo(0, MakeErrorInfo(u"worker"));  // released when the thread ends
    }).join();
    CComPtr<IErrorInfo> mine;
    // What the worker stored did not touch the main thread's slot.
    ASSERT_EQ(GetErrorInfo(0, &mine), S_OK);
    EXPECT_EQ(DescriptionOf(mine), u"main");
}

}  // namespace
