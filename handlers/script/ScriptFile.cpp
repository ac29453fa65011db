// WriteScript and BuildScriptCommand: the script file in a folder of its own, and the command line
// that runs it.
#include "CScriptTaskHandler.h"
#include "ZvrBoundary.h"
#include "qamutility/agentlog.h"
#include "qamutility/file_utils.h"

namespace {

constexpr WCHAR kClassName[] = u"CScriptTaskHandler";

}  // namespace

CZvrString CScriptTaskHandler::SaveScript(CZvrWin32Impersonation& launcher, CZvrString& scriptFolder) {
    // The service creates the folder, with access for the user; the user then writes the file, so
    // the file is the user's own.
    const BOOL wasImpersonating = launcher.IsImpersonating();
    CZvrString userSid;
    if (wasImpersonating) {
        launcher.Revert();
        launcher.GetUserSidString(userSid);
    }

    std::u16string folder;
    const DWORD result = GetTempExecutablesFolder(folder, userSid.IsEmpty() ? nullptr : userSid.GetString(), false);
    if (result != ERROR_SUCCESS) throw new CZvrException(__LINE__, result, u"Failed to create temporary script folder");
    scriptFolder = CZvrString(folder);

    GUID guid{};
    CoCreateGuid(&guid);
    WCHAR guidText[40];
    StringFromGUID2(guid, guidText, 40);
    const CZvrString fileName = CZvrString::FormatS(u"%ls.%ls", guidText, m_settings.scriptExtension.c_str());
    const CZvrString scriptPath = scriptFolder + u"/" + fileName;

    if (wasImpersonating) launcher.Reimpersonate();

    // PowerShell reads UTF-16 with its byte-order mark whatever the system's code page.
    const UINT codePage = CZvrString(m_settings.scriptExtension).CompareNoCase(u"ps1") == 0 ? CP_UTF16LE : CP_ACP;
    if (SaveEncodedTextFile(scriptPath.Str(), m_settings.scriptText.c_str(), codePage)) {
        LogMessage(LOG_SEVERITY_TRACE, kClassName, u"Script saved as '%ls'", scriptPath.GetString());
        return scriptPath;
    }
    throw new CZvrException(__LINE__, GetLastError(), u"Unable to save script task file to '%ls'", scriptPath);
}

CZvrString CScriptTaskHandler::WriteScript(CZvrWin32Impersonation& launcher, CZvrString& scriptFolder) {
    try {
        return ZvrBoundary(kClassName, u"WriteScript", this, [&] { return SaveScript(launcher, scriptFolder); });
    } catch (CZvrException* caught) {
        CZvrException* replacement = new ScriptWriteException(caught->GetDescription(), __LINE__, caught->GetOSError());
        caught->Delete();
        throw replacement;
    }
}

// The formatter reads only the one argument it is given, so other percent sequences of a template
// cannot reach past it.
CZvrString CScriptTaskHandler::BuildScriptCommand(const CZvrString& commandTemplate, const CZvrString& scriptPath) {
    return ZvrBoundary(kClassName, u"BuildScriptCommand", this, [&] {
        const CZvrString format = commandTemplate.ReplaceAll(u"!s", u"%s");
        return CZvrString::FormatS(format.GetString(), scriptPath);
    });
}
