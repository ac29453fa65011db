// A folder of the agent that root writes into or runs from, held open once its whole path was found
// root's alone; what is made in it is reached through the held folder, never by its name again.
#pragma once

#include <string>

#include "hl/trusted_paths.h"
#include "qamutility/file_utils.h"
#include "win32/core.h"

namespace qam {

class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder() {
        if (m_handle) CloseHandle(m_handle);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Makes what is missing: the folders above root's own with mode 0755, the last with `security`.
    // False with the last error: ERROR_ACCESS_DENIED for a folder that another user owns or may
    // change, ERROR_CANNOT_MAKE for a file in the folder's place (as CreateDirectoryPath says).
    bool Open(const std::u16string& folder, LPSECURITY_ATTRIBUTES security) {
        m_handle = hl::OpenTrustedFolder(LongPath::Name(folder).c_str(), security, TRUE, &m_path);
        if (!m_handle && GetLastError() == ERROR_DIRECTORY) SetLastError(ERROR_CANNOT_MAKE);
        return m_handle != nullptr;
    }
    // The held folder's entries are named Path() + "/" + name.
    const std::u16string& Path() const { return m_path; }

private:
    HANDLE m_handle = nullptr;
    std::u16string m_path;
};

}  // namespace qam
