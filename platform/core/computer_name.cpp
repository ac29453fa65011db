// The computer name from the host name: the NetBIOS form is its first label in upper case, at most
// 15 characters; the DNS forms are the name as configured.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "hl/strings.h"
#include "win32/core.h"

namespace {

// Returns an empty string if gethostname fails. The buffer is zeroed and one byte is held back, so
// the result ends in a NUL even when the name is cut short.
std::string HostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
    return buf;
}

// Everything before the first dot. A name without a dot is returned whole, and "host.lan" gives
// "host".
std::u16string FirstLabel(const std::string& host) { return hl::Utf8ToUtf16(host.substr(0, host.find('.'))); }

std::u16string NetBiosName() {
    std::u16string name = FirstLabel(HostName());
    // The name is cut to MAX_COMPUTERNAME_LENGTH before upper-casing.
    if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
    // CharUpperW takes a NUL-terminated string, so a NUL is pushed for the call and popped
    // afterwards.
    name.push_back(0);
    CharUpperW(name.data());
    name.pop_back();
    return name;
}

// Fails with shortError when buffer is null or too small, setting *size to the length needed
// including the NUL. On success *size is the length without it.
BOOL Deliver(const std::u16string& name, LPWSTR buffer, LPDWORD size, DWORD shortError) {
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(shortError);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

}  // namespace

BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Deliver(NetBiosName(), lpBuffer, nSize, ERROR_BUFFER_OVERFLOW);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string host = HostName();
    size_t dot = host.find('.');
    std::u16string name;
    switch (NameType) {
        case ComputerNameNetBIOS:
        case ComputerNamePhysicalNetBIOS: name = NetBiosName(); break;
        case ComputerNameDnsHostname:
        case ComputerNamePhysicalDnsHostname: name = FirstLabel(host); break;
        case ComputerNameDnsDomain:
        case ComputerNamePhysicalDnsDomain:
            // The domain is everything after the first dot. A host without a dot gets an empty
            // domain, which still succeeds and delivers an empty string.
            name = dot == std::string::npos ? std::u16string() : hl::Utf8ToUtf16(host.substr(dot + 1));
            break;
        case ComputerNameDnsFullyQualified:
        case ComputerNamePhysicalDnsFullyQualified: name = hl::Utf8ToUtf16(host); break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    return Deliver(name, lpBuffer, nSize, ERROR_MORE_DATA);
}
