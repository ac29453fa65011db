// The script task's settings read from its XML, and Run reporting a task it cannot read.
#include <string>
#include <vector>

#include "handler_fixture.h"
#include "own_process.h"

namespace {

using script_test::ResultList;

// Each test reads XML into a fresh handler and inspects the settings it leaves.
class ScriptInformation : public script_test::HandlerTest {
protected:
    // Reads the task; the exception's type and description, or "" when it read well.
    std::u16string Read(const std::u16string& xml) {
        try {
            handler_->GetScriptInformation(xml.c_str());
        } catch (CZvrException* e) {
            // The catcher owns the exception and deletes it once its text is copied.
            std::u16string text = std::u16string(e->GetType()) + u": " + e->GetDescription();
            e->Delete();
            return text;
        }
        return u"";
    }
    static std::u16string Task(const std::u16string& advanced) {
        // The template's %s is stored as written; reading the task substitutes nothing.
        return u"<script><scriptText>echo hi</scriptText><scriptExtension>sh</scriptExtension>"
               u"<scriptCommandLine>/bin/sh %s</scriptCommandLine>" + advanced + u"</script>";
    }
};

TEST_F(ScriptInformation, DefaultsWithoutAdvancedSettings) {
    ASSERT_EQ(u"", Read(Task(u"")));
    const CScriptSettings& s = handler_->Settings();
    EXPECT_EQ(u"echo hi", s.scriptText);
    EXPECT_EQ(u"sh", s.scriptExtension);
    EXPECT_EQ(u"/bin/sh %s", s.scriptCommandLine);
    // No username and no runAs give Default; window 1 is the normal mode, and collectOutput is
    // compared as a number.
    EXPECT_EQ(u"Default", s.runAs);
    EXPECT_EQ(1, s.windowMode);
    EXPECT_EQ(0u, s.collectOutput);
    EXPECT_FALSE(s.killChildProcesses);
    EXPECT_FALSE(s.anyReturnCodeSucceeds);
    EXPECT_TRUE(s.successCodes.empty());
    EXPECT_TRUE(s.password.empty());
}

TEST_F(ScriptInformation, AdvancedAttributes) {
    HL_RUN_IN_OWN_PROCESS();  // reads the agent log of its own root
    // Traced rows: %22 becomes a backslash, and a user selects SpecificUser. An empty runAs is
    // kept. MINIMIZED matches ignoring case, collectOutput "yes" stays 0 and "TRUE" gives 1. Codes
    // are read only with useReturnCodeToSucceed, which accepts "1" or "yes".
    // anyReturnCodeToSucceed leaves the list empty, and "1;2" is rejected.
    struct Case {
        const char16_t* advanced;
        const char16_t* runAs;
        const char16_t* user;
        int32_t window;
        DWORD collect;
        std::vector<int32_t> codes;
        bool any;
    } cases[] = {
        {u"username='DOMAIN%22user'", u"SpecificUser", u"DOMAIN\\user", 1, 0, {}, false},
        {u"username='u' runAs=''", u"", u"u", 1, 0, {}, false},
        {u"runAs='LoggedOnUser' window='MINIMIZED' collectOutput='yes'", u"LoggedOnUser", u"", 2, 0, {}, false},
        {u"window='hidden' collectOutput='TRUE'", u"Default", u"", 0, 1, {}, false},
        {u"window='Maximized'", u"Default", u"", 3, 0, {}, false},
        {u"useReturnCodeToSucceed='true' returnCodeToSucceed='0,3010'", u"Default", u"", 1, 0, {0, 3010}, false},
        {u"returnCodeToSucceed='0,3010'", u"Default", u"", 1, 0, {}, false},
        {u"useReturnCodeToSucceed='1' anyReturnCodeToSucceed='yes' returnCodeToSucceed='1'", u"Default", u"", 1, 0, {}, true},
        {u"useReturnCodeToSucceed='yes' returnCodeToSucceed='1;2'", u"Default", u"", 1, 0, {}, false},
    };
    for (const Case& c : cases) {
        // Every case reuses one handler, which checks that each read resets every field it sets.
        ASSERT_EQ(u"", Read(Task(std::u16string(u"<scriptAdvanced ") + c.advanced + u"/>")));
        const CScriptSettings& s = handler_->Settings();
        EXPECT_EQ(std::u16string(c.runAs), s.runAs);
        EXPECT_EQ(std::u16string(c.user), s.userName.Str());
        EXPECT_EQ(c.window, s.windowMode);
        EXPECT_EQ(c.collect, s.collectOutput);
        EXPECT_EQ(c.codes, s.successCodes);
        EXPECT_EQ(c.any, s.anyReturnCodeSucceeds);
    }
    EXPECT_NE(std::string::npos,
              Log().find("Task success error codes set '1;2' is invalid, the default success criteria will be used"));
}

TEST_F(ScriptInformation, UnreadableTasksBecomeScriptInitializationExceptions) {
    HL_RUN_IN_OWN_PROCESS();  // reads the agent log of its own root
    // Rows: cut-off XML fails inside the boundary named GetScriptInformation. A missing
    // scriptCommandLine fails as an invalid pointer. A password that is not base64 and a
    // password_80 value that cannot be read both fail with the credential message.
    struct Case {
        std::u16string xml;
        const char16_t* contains;
    } cases[] = {
        {u"<script><scriptText>", u"GetScriptInformation"},
        {u"<script><scriptText>x</scriptText><scriptExtension>sh</scriptExtension></script>", u"Invalid pointer"},
        {Task(u"<scriptAdvanced password='not base64!'/>"),
         u"Failed to run task as specific user, the credentails are invalid"},
        {Task(u"<scriptAdvanced password_80='cAB3AA=='/>"),
         u"Failed to run task as specific user, the credentails are invalid"},
    };
    for (const Case& c : cases) {
        std::u16string got = Read(c.xml);
        // rfind from position 0 checks a prefix: the wrapper's type leads every description.
        EXPECT_EQ(0u, got.rfind(u"ScriptInitializationException: ScriptInitializationException exception", 0));
        EXPECT_NE(std::u16string::npos, got.find(c.contains));
    }
    std::string log = Log();
    // The credential failure is logged as well as thrown.
    EXPECT_NE(std::string::npos, log.find("Failed to run task as specific user, the credentails are invalid"));
}

TEST_F(ScriptInformation, RunReportsAnUnreadableTask) {
    IClientTask* task = handler_;
    ResultList results;
    // Run catches the read failure and returns S_OK with four results: @Success false,
    // @ReturnValue -1, the exception type and its description.
    EXPECT_EQ(S_OK, task->Run(CComBSTR(u"<script/>"), nullptr, &results));
    ASSERT_EQ(4u, results.entries.size());
    EXPECT_EQ(u"@Success", results.entries[0].name);
    EXPECT_EQ(u"false", results.entries[0].value);
    EXPECT_EQ(u"-1", results.entries[1].value);
    EXPECT_EQ(u"ScriptInitializationException", results.entries[2].value);
    EXPECT_EQ(u"@Exception", results.entries[3].name);
    EXPECT_EQ(0u, results.entries[3].value.rfind(u"ScriptInitializationException exception, error: ", 0));
}

}  // namespace
