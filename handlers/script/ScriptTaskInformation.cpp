// GetScriptInformation: the whole script task read from its XML into the handler's settings.
#include "CScriptTaskHandler.h"
#include "ZvrBoundary.h"
#include "handlers/TaskXml.h"
#include "qamutility/agentlog.h"

namespace {

// kClassName is the source name for every log record and for the boundary in this file;
// kInvalidCredentials is both the logged text and the exception description when a password cannot
// be read.
constexpr WCHAR kClassName[] = u"CScriptTaskHandler";
constexpr WCHAR kInvalidCredentials[] = u"Failed to run task as specific user, the credentails are invalid";

// Show-window codes: hide, normal, minimised, maximised.
int32_t WindowMode(const std::u16string& text) {
    CZvrString mode(text);
    if (mode.CompareNoCase(u"hidden") == 0) return 0;
    if (mode.CompareNoCase(u"Minimized") == 0) return 2;
    if (mode.CompareNoCase(u"Maximized") == 0) return 3;
    // Any text without a match gives 1, including the empty text left by an absent attribute. The
    // matches above ignore case, so "MINIMIZED" gives 2.
    return 1;
}

}  // namespace

void CScriptTaskHandler::ReadScriptInformation(LPCWSTR taskXml) {
    m_state.SetStatusText(u"Getting script information");
    CComPtr<IXMLDOMElement> root = GetRootElement(taskXml);
    // Each of these three elements has to be present. A task without scriptCommandLine fails here
    // with an invalid pointer, and that failure leaves GetScriptInformation as a
    // ScriptInitializationException.
    m_settings.scriptText = GetElementText(root, u"/script/scriptText").Str();
    m_settings.scriptExtension = GetElementText(root, u"/script/scriptExtension").Str();
    m_settings.scriptCommandLine = GetElementText(root, u"/script/scriptCommandLine").Str();

    // Without the element every attribute reads as absent and takes its default.
    CComPtr<IXMLDOMElement> advanced;
    {
        CComPtr<IXMLDOMNode> node;
        // selectSingleNode reports S_FALSE with a null node when nothing matches, and SUCCEEDED
        // accepts S_FALSE, so the node itself is checked too.
        if (SUCCEEDED(root->selectSingleNode(CComBSTR(u"/script/scriptAdvanced"), &node)) && node)
            node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&advanced));
    }

    std::u16string userName;
    GetAttributeString(advanced, u"username", userName);
    CZvrString withSeparators = CZvrString(userName).ReplaceAll(u"%22", u"\\");
    m_settings.userName.Assign(withSeparators.Str().data(), withSeparators.Str().size());
    // The name is assigned to the settings before its two working copies are handed to the wipe
    // calls.
    WipeString(userName);
    WipeMemory(const_cast<char16_t*>(withSeparators.Str().data()), withSeparators.Str().size() * sizeof(char16_t));

    CredentialEncoding encoding = CredentialNone;
    // Reads the password from these attributes. A task with no advanced element reads successfully
    // with an empty password. On failure, a value reported as base64 gets ERROR_INVALID_PARAMETER,
    // and any other failure gets the thread's last error.
    if (!ReadProtectedCredential(advanced, {u"password_80", u"password", u"encryption"}, kClassName,
                                 m_settings.password, &encoding)) {
        if (encoding == CredentialBase64) {
            LogMessage(LOG_SEVERITY_ERROR, kClassName, kInvalidCredentials);
            throw new CZvrWin32ImpersonationException(kInvalidCredentials, __LINE__, ERROR_INVALID_PARAMETER);
        }
        DWORD error = GetLastError();
        LogErrorMessage(LOG_SEVERITY_ERROR, kClassName, error, kInvalidCredentials);
        throw new CZvrWin32ImpersonationException(kInvalidCredentials, __LINE__, error);
    }

    std::u16string runAs;
    // A runAs attribute that is present is kept as written, even when it is empty. Without one, a
    // user name selects SpecificUser and no user name selects Default.
    if (GetAttributeString(advanced, u"runAs", runAs))
        m_settings.runAs = runAs;
    else
        m_settings.runAs = m_settings.userName.empty() ? u"Default" : u"SpecificUser";
    // Each flag is preset, so it stays false when the attribute is absent and nothing carries over
    // from an earlier read on the same handler.
    m_settings.runNonElevated = false;
    GetAttributeBool(advanced, u"runAsNonElevatedUser", m_settings.runNonElevated);
    std::u16string collect;
    // This is stricter than the flags read with GetAttributeBool: only "true", in any case, turns
    // collection on, so "yes" leaves it off.
    m_settings.collectOutput =
        GetAttributeString(advanced, u"collectOutput", collect) && CZvrString(collect).CompareNoCase(u"true") == 0;
    std::u16string window;
    GetAttributeString(advanced, u"window", window);
    m_settings.windowMode = WindowMode(window);
    m_settings.killChildProcesses = false;
    GetAttributeBool(advanced, u"killChildProcesses", m_settings.killChildProcesses);

    // Cleared first so that codes from an earlier read do not survive. Codes are read only when
    // useReturnCodeToSucceed is true, and not at all once anyReturnCodeToSucceed is also true.
    m_settings.successCodes.clear();
    m_settings.anyReturnCodeSucceeds = false;
    bool useReturnCode = false;
    if (GetAttributeBool(advanced, u"useReturnCodeToSucceed", useReturnCode) && useReturnCode) {
        bool any = false;
        m_settings.anyReturnCodeSucceeds = GetAttributeBool(advanced, u"anyReturnCodeToSucceed", any) && any;
        if (!m_settings.anyReturnCodeSucceeds) {
            std::u16string codes;
            bool present = GetAttributeString(advanced, u"returnCodeToSucceed", codes);
            // The list is comma-separated and each value must fit in int32_t. "1;2" fails, logs
            // the warning and leaves the list empty, which brings back the rule where only exit
            // code 0 succeeds.
            if (!present || !ParseIntegerList(codes.c_str(), m_settings.successCodes, u",", INT32_MIN, INT32_MAX)) {
                // An absent attribute leaves codes empty, so it falls back to the default without
                // a warning.
                if (!codes.empty())
                    LogMessage(LOG_SEVERITY_WARNING, kClassName,
                               u"Task success error codes set '%ls' is invalid, the default success criteria will be used",
                               codes.c_str());
                m_settings.successCodes.clear();
            }
        }
    }
}

void CScriptTaskHandler::GetScriptInformation(LPCWSTR taskXml) {
    try {
        // ZvrBoundary runs the reader under this class and method name, so a malformed XML text
        // yields a description that names GetScriptInformation.
        ZvrBoundary(kClassName, u"GetScriptInformation", this, [&] { ReadScriptInformation(taskXml); });
    } catch (CZvrException* caught) {
        // Every CZvrException leaves as a ScriptInitializationException carrying the original
        // description and OS error. The caught object is deleted before the replacement is thrown,
        // and the caller owns the replacement and must delete it.
        CZvrException* replacement = new ScriptInitializationException(caught->GetDescription(), __LINE__, caught->GetOSError());
        caught->Delete();
        throw replacement;
    }
}
