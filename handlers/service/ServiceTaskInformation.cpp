// GetTaskInformation: the service control task's seven parameters read from its XML.
#include "CServiceControlTaskHandler.h"
#include "ZvrBoundary.h"
#include "ZvrException.h"
#include "handlers/TaskXml.h"
#include "qamutility/agentlog.h"
#include "qamutility/base64.h"

namespace {

constexpr WCHAR kTaskClass[] = u"CServiceControlTask";
constexpr WCHAR kLogSource[] = u"CServiceControlTaskHandler";
constexpr WCHAR kInvalidCredentials[] = u"Failed to run task as specific user, the credentails are invalid";

}  // namespace

// Fills m_settings from the task XML. If the password cannot be read, the user name is cleared and
// a CZvrWin32ImpersonationException is thrown.
void CServiceControlTaskHandler::ReadTaskInformation(LPCWSTR taskXml) {
    CComPtr<IXMLDOMElement> root = GetRootElement(taskXml);
    // Without the element every attribute reads as absent.
    CComPtr<IXMLDOMElement> task;
    {
        CComPtr<IXMLDOMNode> node;
        // The path is absolute, so the task element must be the document's root; otherwise task
        // stays null.
        if (SUCCEEDED(root->selectSingleNode(CComBSTR(u"/serviceControlTask"), &node)) && node)
            node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&task));
    }
    CServiceControlSettings& s = m_settings;
    // The fields are cleared first so an attribute missing from this task does not keep a value
    // from an earlier one.
    for (std::u16string* value : {&s.serviceName, &s.operation, &s.startupType, &s.logonLSA, &s.desktopInteraction})
        value->clear();
    GetAttributeString(task, u"serviceName", s.serviceName);
    GetAttributeString(task, u"operation", s.operation);
    GetAttributeString(task, u"startupType", s.startupType);
    GetAttributeString(task, u"logonLSA", s.logonLSA);
    GetAttributeString(task, u"desktopInteraction", s.desktopInteraction);

    s.userName.Clear();
    std::u16string encoded;
    if (GetAttributeString(task, u"logonUser", encoded) && !encoded.empty()) {
        WipedBytes bytes;
        if (SUCCEEDED(Base64Decode(encoded.c_str(), bytes))) {
            // logonUser is Base64 of UTF-16 little-endian bytes: bytes 0x61 0x00 give u'a'. An odd
            // final byte is dropped, and a value that fails to decode leaves the name empty.
            std::u16string user(bytes.size() / 2, u'\0');
            for (size_t i = 0; i < user.size(); ++i)
                user[i] = static_cast<char16_t>(bytes.data()[2 * i] | (bytes.data()[2 * i + 1] << 8));
            s.userName.Assign(user.data(), user.size());
            WipeString(user);
        }
    }
    // The encoded form also holds the name and is wiped whether or not it decoded.
    WipeString(encoded);

    CredentialEncoding encoding = CredentialNone;
    if (!ReadProtectedCredential(task, {u"password_80", u"logonPassword", u"encryption"}, kLogSource, s.password,
                                 &encoding)) {
        s.userName.Clear();
        // A Base64-encoded password that fails reports ERROR_INVALID_PARAMETER. For other
        // encodings the thread's last error is logged and carried in the exception.
        if (encoding == CredentialBase64) {
            LogMessage(LOG_SEVERITY_ERROR, kLogSource, kInvalidCredentials);
            throw new CZvrWin32ImpersonationException(kInvalidCredentials, __LINE__, ERROR_INVALID_PARAMETER);
        }
        const DWORD error = GetLastError();
        LogErrorMessage(LOG_SEVERITY_ERROR, kLogSource, error, kInvalidCredentials);
        throw new CZvrWin32ImpersonationException(kInvalidCredentials, __LINE__, error);
    }
}

void CServiceControlTaskHandler::GetTaskInformation(LPCWSTR taskXml) {
    // Wraps the read in the runtime's boundary under this class and method name.
    ZvrBoundary(kTaskClass, u"GetTaskInformation", this, [&] { ReadTaskInformation(taskXml); });
}
