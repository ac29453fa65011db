/*
 * Converts fixed security descriptor texts into the attributes the log uses for its folder and
 * file. The pair of texts is chosen by the process's integrity level. It also gives a null-DACL
 * attribute set and checks of the process token. LogSecurity owns the converted descriptors, frees
 * them on Build, Release and destruction, and hands out pointers to its own fields.
 */
#include "agentlog_security.h"

#include <vector>

namespace qam {

namespace {

struct Descriptors {
    LPCWSTR folder;
    LPCWSTR file;
};

constexpr Descriptors kNormal = {
    u"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1201bf;;;BU)",
    u"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1201bf;;;BU)",
};
constexpr Descriptors kLowIntegrity = {
    u"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1201ff;;;BU)S:(ML;;NW;;;LW)",
    u"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1201ff;;;BU)S:(ML;;NW;;;LW)",
};
constexpr WCHAR kLowFolder[] = u"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1201ff;;;BU)S:(ML;OICI;NW;;;LW)";

// The process token's information of one class, or empty.
std::vector<BYTE> ProcessTokenInformation(TOKEN_INFORMATION_CLASS kind) {
    // The first GetTokenInformation call only learns the size; a size of 0 or a failed second call
    // gives an empty buffer.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

}  // namespace

// On failure the descriptor is null, so Attributes returns null and the object gets default
// security. The handle is never inherited.
void LogSecurity::Convert(Entry& entry, LPCWSTR sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &entry.descriptor, nullptr))
        entry.descriptor = nullptr;
    entry.attributes = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), entry.descriptor, FALSE};
}

// Release first, so rebuilding frees the descriptors of the previous build.
void LogSecurity::Build(bool lowIntegrity) {
    Release();
    const Descriptors& texts = lowIntegrity ? kLowIntegrity : kNormal;
    Convert(folder_, texts.folder);
    Convert(file_, texts.file);
    // A low-integrity process cannot prepare the "Low" folder; only the agent service does.
    if (!lowIntegrity) Convert(lowFolder_, kLowFolder);
}

// The converted descriptors were allocated by the system with LocalAlloc and are freed with
// LocalFree; each entry is then reset, so a second Release does nothing.
void LogSecurity::Release() {
    for (Entry* entry : {&folder_, &file_, &lowFolder_}) {
        if (entry->descriptor) LocalFree(entry->descriptor);
        *entry = Entry{};
    }
}

// valid_ is set only when both the initialization and the DACL setting succeed; otherwise Get
// returns null.
OpenToEveryone::OpenToEveryone() {
    valid_ = InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, nullptr, FALSE);
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
}

bool RunsAsLocalSystem() {
    std::vector<BYTE> user = ProcessTokenInformation(TokenUser);
    return !user.empty() && IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, WinLocalSystemSid);
}

bool RunsAtLowIntegrity() {
    std::vector<BYTE> label = ProcessTokenInformation(TokenIntegrityLevel);
    if (label.empty()) return false;
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    UCHAR count = *GetSidSubAuthorityCount(sid);
    // The integrity level is the last subauthority of the label's SID.
    return count > 0 && *GetSidSubAuthority(sid, count - 1u) == SECURITY_MANDATORY_LOW_RID;
}

}  // namespace qam
