#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "ZvrOutermostBoundary.h"

namespace {

TEST(ZvrOutermostBoundary, AnswersEachFailureWithItsHresult) {
    struct Case {
        const char* name;
        std::function<HRESULT()> body;
        HRESULT expected;
    } cases[] = {
        {"success passes", [] { return S_FALSE; }, S_FALSE},
        {"OS error 0 is S_OK", []() -> HRESULT { throw new CZvrException(u"m", 1, 0); }, S_OK},
        {"Win32 code in HRESULT form", []() -> HRESULT { throw new CZvrException(u"m", 1, 5); }, (HRESULT)0x80070005},
        {"only the low 16 bits", []() -> HRESULT { throw new ScriptExecutionException(u"m", 1, 0x12345); },
         (HRESULT)0x80072345},
        {"HRESULT unchanged", []() -> HRESULT { throw new CZvrException(u"m", 1, 0x80004005u); }, E_FAIL},
        {"unhandled", []() -> HRESULT { throw new CZvrUnhandledException(u"C", u"O", nullptr); }, E_UNEXPECTED},
        {"COM error", []() -> HRESULT { _com_issue_error(E_POINTER); }, E_POINTER},
        {"anything else", []() -> HRESULT { throw std::runtime_error("x"); }, E_UNEXPECTED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZvrOutermostBoundary(u"CScriptTaskHandler", u"Run", c.body), c.expected) << c.name;
}

TEST(ZvrOutermostBoundary, VoidBodyGivesSOk) {
    bool ran = false;
    EXPECT_EQ(ZvrOutermostBoundary(u"CScriptTaskHandler", u"Stop", [&] { ran = true; }), S_OK);
    EXPECT_TRUE(ran);
}

}  // namespace
