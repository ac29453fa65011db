// WriteScript and BuildScriptCommand: the script file, its encoding and folder, as the service or as
// an impersonated user, their failures, and the command line made from a template.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "test_user.h"
#include "ZvrWin32Impersonation.h"
#include "handler_fixture.h"
#include "program_run.h"
#include "win32/registry.h"
#include "own_process.h"

namespace {

namespace fs = std::filesystem;

// The default location of the script folders under the test's root.
std::string TempExecutables() { return hl_test::RootPath("var/lib/Tollan/Tollan Agent/TempExecutables"); }

std::string Utf16Bytes(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    // A failed stat records a test failure and returns a zeroed struct, so later checks fail
    // rather than read garbage.
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st;
}

class ScriptFile : public script_test::HandlerTest {
protected:
    // WriteScript as the service; the path, and the folder in `folder`.
    std::string Write(const std::u16string& extension, const std::u16string& text, std::string* folder) {
        handler_->MutableSettings().scriptExtension = extension;
        handler_->MutableSettings().scriptText = text;
        // A default-constructed impersonation object that is not impersonating acts as the
        // service.
        CZvrWin32Impersonation service;
        CZvrString scriptFolder;
        // WriteScript returns the file's path and fills scriptFolder with the folder it made.
        CZvrString path = handler_->WriteScript(service, scriptFolder);
        *folder = hl::Utf16ToUtf8(scriptFolder.Str());
        return hl::Utf16ToUtf8(path.Str());
    }
    // The exception that leaves WriteScript as "type|OS error|description".
    std::u16string WriteFailure(const std::u16string& extension, CZvrString* folder) {
        handler_->MutableSettings().scriptExtension = extension;
        CZvrWin32Impersonation service;
        try {
            handler_->WriteScript(service, *folder);
        } catch (CZvrException* e) {
            std::u16string text = std::u16string(e->GetType()) + u"|" + hl::Utf8ToUtf16(std::to_string(e->GetOSError())) +
                                  u"|" + e->GetDescription();
            e->Delete();
            return text;
        }
        // Returned when WriteScript throws nothing.
        return u"no failure";
    }
};

// A braced upper-case GUID, as StringFromGUID2 writes it.
bool IsBracedGuid(const std::string& text) {
    // 38 characters: braces around 32 hex digits in groups of 8-4-4-4-12, which puts the dashes at
    // 9, 14, 19 and 24; lower-case hex is rejected.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

TEST_F(ScriptFile, EncodingLineEndsNameAndModeFollowTheExtension) {
    HL_RUN_IN_OWN_PROCESS();  // reads the agent log of its own root
    // Lets the Script saved record reach the log that the last check reads.
    LogEverything();
    const std::u16string text = u"line one\r\nline \u00f6\u20ac two\nend";
    const std::string utf8Lines = "line one\nline \xC3\xB6\xE2\x82\xAC two\nend";
    // Matching ps1 ignores case but needs the whole extension. ps1, PS1 and pS1 give a UTF-16LE
    // file with the FF FE byte order mark, while sh, vbs and ps1x give UTF-8 without one. Every
    // encoding turns CRLF into LF.
    struct Case {
        const char16_t* extension;
        std::string bytes;
    } cases[] = {
        {u"ps1", "\xFF\xFE" + Utf16Bytes(u"line one\nline \u00f6\u20ac two\nend")},
        {u"PS1", "\xFF\xFE" + Utf16Bytes(u"line one\nline \u00f6\u20ac two\nend")},
        {u"pS1", "\xFF\xFE" + Utf16Bytes(u"line one\nline \u00f6\u20ac two\nend")},
        {u"sh", utf8Lines},
        {u"vbs", utf8Lines},
        {u"ps1x", utf8Lines},
    };
    for (const Case& c : cases) {
        std::string folder;
        const std::string path = Write(c.extension, text, &folder);
        SCOPED_TRACE(path);
        EXPECT_EQ(TempExecutables(), fs::path(folder).parent_path().string());
        EXPECT_TRUE(IsBracedGuid(fs::path(folder).filename().string()));
        EXPECT_EQ(folder, fs::path(path).parent_path().string());
        EXPECT_TRUE(IsBracedGuid(fs::path(path).stem().string()));
        // The extension keeps the case it was given, so PS1 gives .PS1.
        EXPECT_EQ("." + hl::Utf16ToUtf8(c.extension), fs::path(path).extension().string());
        EXPECT_EQ(c.bytes, hl_test::ReadFile(path));
        // Only the owner may read, write or run the file.
        EXPECT_EQ(0700u, StatOf(path).st_mode & 07777);
    }
    EXPECT_NE(std::string::npos, Log().find("Script saved as '" + TempExecutables() + "/{")) << Log();
}

TEST_F(ScriptFile, EveryRunGetsItsOwnFolderAndName) {
    std::string firstFolder, secondFolder;
    // Two writes of the same script still get distinct GUID folders and names, and the first file
    // survives the second write.
    const std::string first = Write(u"sh", u"echo", &firstFolder), second = Write(u"sh", u"echo", &secondFolder);
    EXPECT_NE(firstFolder, secondFolder);
    EXPECT_NE(fs::path(first).filename(), fs::path(second).filename());
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

TEST_F(ScriptFile, FailuresLeaveAsScriptWriteExceptions) {
    CZvrString folder;
    // A file name that names a folder which does not exist: the folder is made, the file is not.
    std::u16string failure = WriteFailure(u"sh/x", &folder);
    EXPECT_EQ(0u, failure.rfind(u"ScriptWriteException|3|ScriptWriteException exception, error: CZvrException exception, "
                                u"error: Unable to save script task file to '" + folder.Str() + u"/{", 0))
        << hl::Utf16ToUtf8(failure);
    EXPECT_NE(std::u16string::npos, failure.find(u"re-throw at CScriptTaskHandler::WriteScript")) << hl::Utf16ToUtf8(failure);
    EXPECT_TRUE(fs::is_directory(hl::Utf16ToUtf8(folder.Str()))) << "the folder stays";

    // The temporary executables folder is configured where a file stands.
    const std::string blocker = hl_test::WriteRootFile("blocker", "");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Folders", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::u16string value = hl::Utf8ToUtf16(blocker);
    // The size is in bytes and includes the terminating NUL.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"TempExecutables", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
    RegCloseKey(key);
    CZvrString none;
    failure = WriteFailure(u"sh", &none);
    // Folder creation fails with OS error 82, and the folder output is left empty.
    EXPECT_EQ(0u, failure.rfind(u"ScriptWriteException|82|ScriptWriteException exception, error: CZvrException exception, "
                                u"error: Failed to create temporary script folder, OS error: ",
                                0))
        << hl::Utf16ToUtf8(failure);
    EXPECT_TRUE(none.IsEmpty());
}

// The service makes the folder for the user; the user writes the file and goes on impersonating.
TEST_F(ScriptFile, AnImpersonatedUserWritesItsOwnFileInAFolderMadeForIt) {
    // Creating users and logging them on needs root, so runs without root skip this test.
    if (!hl_test::IsRoot()) GTEST_SKIP() << "users and logons need root";
    const std::string password = "Script-File-7";
    std::unique_ptr<security_test::TestUser> user = security_test::TestUser::Create(password);
    ASSERT_TRUE(user);
    // The user passes through the test's root to its folder, as through a machine's /var.
    ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0711));
    CZvrWin32Impersonation launcher;
    launcher.ImpersonateUser(CZvrString(u".\\" + user->wname()), CZvrString(hl::Utf8ToUtf16(password)), FALSE);
    ASSERT_TRUE(launcher.IsImpersonating());
    handler_->MutableSettings().scriptExtension = u"sh";
    handler_->MutableSettings().scriptText = u"id -un";
    CZvrString folder;
    std::string path;
    try {
        path = hl::Utf16ToUtf8(handler_->WriteScript(launcher, folder).Str());
    } catch (CZvrException* e) {
        ADD_FAILURE() << hl::Utf16ToUtf8(e->GetDescription());
        e->Delete();
    }
    // WriteScript leaves the launcher impersonating; the test reverts before it inspects the
    // files.
    EXPECT_TRUE(launcher.IsImpersonating());
    launcher.Revert();

    // The file is owned by the user, not by root, and keeps mode 0700.
    EXPECT_EQ(user->uid(), StatOf(path).st_uid);
    EXPECT_EQ(0700u, StatOf(path).st_mode & 07777);
    EXPECT_EQ("id -un", hl_test::ReadFile(path));
    const struct stat parent = StatOf(TempExecutables());
    // TempExecutables stays root-owned and unreadable by others, and the script folder gives
    // others no access at all.
    EXPECT_EQ(0u, parent.st_uid);
    EXPECT_EQ(0u, parent.st_mode & S_IROTH) << "others may pass through, not list";
    EXPECT_EQ(0u, StatOf(hl::Utf16ToUtf8(folder.Str())).st_mode & (S_IROTH | S_IWOTH | S_IXOTH));
    // The test removes the folder itself, because no run cleans it up here.
    fs::remove_all(hl::Utf16ToUtf8(folder.Str()));
}

TEST_F(ScriptFile, CommandLinesFromTemplates) {
    // A fixed path containing braces checks that braces pass through untouched.
    const CZvrString path(u"/var/lib/x/{A}/{B}.sh");
    // Both !s and %s take the path, %% gives one %, and a template with no conversion, the empty
    // one included, is copied as it is. In the last row %d meets the path and prints (invalid),
    // while %s and %x print nothing.
    struct Case {
        const char16_t* templ;
        const char16_t* command;
    } cases[] = {
        {u"/bin/sh \"!s\" -x", u"/bin/sh \"/var/lib/x/{A}/{B}.sh\" -x"},
        {u"/bin/sh \"%s\" -x", u"/bin/sh \"/var/lib/x/{A}/{B}.sh\" -x"},
        {u"/bin/true", u"/bin/true"},
        {u"", u""},
        {u"100%% !s", u"100% /var/lib/x/{A}/{B}.sh"},
        // The one argument is used once; further conversions find nothing to read.
        {u"cp !s !s.bak", u"cp /var/lib/x/{A}/{B}.sh .bak"},
        {u"echo %d %s %x", u"echo (invalid)  "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.command), handler_->BuildScriptCommand(CZvrString(c.templ), path).Str()) << hl::Utf16ToUtf8(c.templ);
}

}  // namespace
