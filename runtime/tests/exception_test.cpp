/*
 * Checks CZvrException and its family through ZvrBoundary and CatchZvr. A boundary passes a thrown
 * CZvrException pointer on as the same object and appends a re-throw frame to its location, while
 * COM errors and foreign throws are turned into new exceptions. CatchZvr runs a callable and hands
 * back what it caught as an owning pointer, which is empty when nothing was thrown. The remaining
 * tests build exceptions directly and compare GetDescription, which joins type, message, system
 * error text and location.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "ZvrBoundary.h"
#include "qamutility/errortext.h"
#include "zvr_test_support.h"

namespace {

// Three nested boundaries with the innermost one throwing: each appends its own frame on the way
// out, so after the original line the trail lists CInner first and COuter last.
TEST(ZvrException, RethrowThroughThreeBoundariesExtendsTrailOfSameObject) {
    CZvrException* thrown = nullptr;
    int line = 0;
    auto e = CatchZvr([&] {
        ZvrBoundary(u"COuter", u"Run", nullptr, [&] {
            ZvrBoundary(u"CMiddle", u"ExecuteScript", nullptr, [&] {
                ZvrBoundary(u"CInner", u"WriteScript", nullptr, [&] {
                    // Captures the source line of the next statement, where the exception is given
                    // that same number, so the expected location needs no literal.
                    line = __LINE__ + 1;
                    thrown = new ScriptWriteException(u"disk full", line, 112);
                    throw thrown;
                });
            });
        });
    });
    ASSERT_TRUE(e);
    // The pointer caught outside is the very one thrown inside, so the boundaries rethrow it
    // rather than make a new object.
    EXPECT_EQ(e.get(), thrown);
    EXPECT_EQ(U8(e->GetType()), "ScriptWriteException");
    EXPECT_EQ(U8(e->GetLocation()), "line " + std::to_string(line) +
                                        "\r\n\tre-throw at CInner::WriteScript"
                                        "\r\n\tre-throw at CMiddle::ExecuteScript"
                                        "\r\n\tre-throw at COuter::Run");
    // The OS error given at construction, 112, comes through all three re-throws unchanged.
    EXPECT_EQ(e->GetOSError(), 112u);
}

TEST(ZvrException, ComErrorAtBoundaryBecomesExceptionWithHresultAndSystemText) {
    // _com_issue_error raises a COM error, not a CZvrException; the boundary turns it into a plain
    // CZvrException whose OS error is the HRESULT, here E_FAIL, which is 0x80004005.
    auto e = CatchZvr(
        [] { ZvrBoundary(u"CScriptTaskHandler", u"GetScriptInformation", nullptr, [] { _com_issue_error(E_FAIL); }); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetType()), "CZvrException");
    EXPECT_EQ(e->GetOSError(), 0x80004005u);
    std::u16string systemText = GetErrorText(0x80004005u, ERROR_TEXT_EMPTY_IF_UNKNOWN, 0);
    // Guards against an empty expected text, which would let an empty message pass the comparison
    // below.
    ASSERT_FALSE(systemText.empty());
    EXPECT_EQ(U8(e->GetMessage()), U8(systemText));
    // The boundary is where the converted error begins, so its location is only class and method,
    // with no line and no re-throw frames.
    EXPECT_EQ(U8(e->GetLocation()), "CScriptTaskHandler::GetScriptInformation");
}

TEST(ZvrException, ForeignFailuresBecomeUnhandledExceptionNamingTheObject) {
    // The pointer is only printed, never used; its high and low halves differ so the description
    // check shows which half is printed.
    const void* object = reinterpret_cast<const void*>(uintptr_t{0x1234ABCD5678EF90ull});
    const std::function<void()> throwers[] = {
        [] { throw std::runtime_error("boom"); },
        [] { throw 42; },
    };
    // A std::exception and a thrown int must give identical results, so neither the foreign
    // message nor the foreign type reaches the converted exception.
    for (const auto& thrower : throwers) {
        auto e = CatchZvr([&] { ZvrBoundary(u"CZvrRegistry", u"Open", object, thrower); });
        ASSERT_TRUE(e);
        EXPECT_EQ(U8(e->GetType()), "CZvrUnhandledException");
        EXPECT_EQ(U8(e->GetMessage()), "Unhandled exception");
        EXPECT_EQ(e->GetOSError(), 0x8000FFFFu);
        EXPECT_EQ(static_cast<CZvrUnhandledException*>(e.get())->GetObject(), object);
        // The description prints the object as its low 32 bits in uppercase hex:
        // 0x1234ABCD5678EF90 appears as 5678EF90.
        EXPECT_EQ(U8(e->GetDescription()),
                  "CZvrUnhandledException exception, error = \"Unhandled exception\", this = 5678EF90, "
                  "at CZvrRegistry::Open");
    }
}

TEST(ZvrException, DescriptionNamesSystemTextEvenForCodeZero) {
    CZvrException e(u"nothing wrong", u"CTest", u"Check", 0);
    // Code 0 still has system text, so the description includes the OS error part rather than
    // leaving it out.
    std::u16string zeroText = GetErrorText(0, ERROR_TEXT_EMPTY_IF_UNKNOWN, 1033);
    ASSERT_FALSE(zeroText.empty());
    EXPECT_EQ(U8(e.GetDescription()),
              "CZvrException exception, error: nothing wrong, OS error: " + U8(zeroText) + ", at CTest::Check");
}

TEST(ZvrException, DescriptionOfUnknownCodeGivesFallbackWithCode) {
    CZvrException e(u"odd", 7, 0x2FFFFFFF);
    EXPECT_EQ(U8(e.GetDescription()),
              "CZvrException exception, error: odd, OS error: No error description available (0x2FFFFFFF), at line 7");
}

TEST(ZvrException, FormatConstructorTakesStringsAndCutsAt4096) {
    CZvrString name(u"InstallDir");
    // Arguments run (line, OS error, format, values...); %s takes a CZvrString here and a
    // std::u16string below.
    CZvrException formatted(12, 2, u"Unable to read value named %s (%d)", name, 5);
    EXPECT_EQ(U8(formatted.GetMessage()), "Unable to read value named InstallDir (5)");
    EXPECT_EQ(U8(formatted.GetLocation()), "line 12");
    EXPECT_EQ(formatted.GetOSError(), 2u);

    std::u16string longText(5000, u'x');
    // 5000 characters passed through %s come back as only the first kMaxMessageChars, with no
    // exception raised.
    CZvrException cut(1, 0, u"%s", longText);
    EXPECT_EQ(std::u16string(cut.GetMessage()), longText.substr(0, CZvrException::kMaxMessageChars));
}

TEST(ZvrException, FamilyMembersNameTheirType) {
    struct Case {
        CZvrException* exception;
        const char* type;
    } cases[] = {
        {new CZvrException(u"m", 1, 0), "CZvrException"},
        {new ScriptInitializationException(u"m", 1, 0), "ScriptInitializationException"},
        {new ScriptWriteException(u"m", 1, 0), "ScriptWriteException"},
        {new ScriptImpersonationException(u"m", 1, 0), "ScriptImpersonationException"},
        {new ScriptExecutionException(u"m", 1, 0), "ScriptExecutionException"},
        {new ScriptInterpreterNotFoundException(u"m", 1, 0), "ScriptInterpreterNotFoundException"},
        {new CZvrWin32ImpersonationException(u"m", 1, 0), "CZvrWin32ImpersonationException"},
        {new CZvrWin32ExecuteStoppedException(u"m", 1, 0), "CZvrWin32ExecuteStoppedException"},
        {new CZvrUnhandledException(u"C", u"O", nullptr), "CZvrUnhandledException"},
    };
    for (const Case& c : cases) {
        // Takes ownership, so each exception is deleted at the end of its iteration.
        ZvrExceptionPtr owned(c.exception);
        EXPECT_EQ(U8(owned->GetType()), c.type);
        // rfind at position 0 is a prefix test: each description starts with the type name
        // followed by " exception", and the type is streamed so a failure names its case.
        EXPECT_EQ(U8(owned->GetDescription()).rfind(std::string(c.type) + " exception", 0), 0u) << c.type;
    }
}

}  // namespace
