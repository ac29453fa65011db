// The service manager's own settings for a unit, kept as drop-in files in the unit's ".d" folder
// below /etc/systemd/system, where systemd reads them after a reload. Root's folders only: the
// folder and the file are checked to be root's and writable by nobody else before use, and a file
// is replaced by renaming a complete new one over it.
#pragma once

#include <string>

#include "win32/types.h"

namespace hl::svc {

// Drop-in file names, one per setting.
constexpr char kLogonDropIn[] = "50-hearthline-logon.conf";
constexpr char kDisabledDropIn[] = "50-hearthline-disabled.conf";
constexpr char kInteractiveDropIn[] = "50-hearthline-interactive.conf";

// 0 or the Win32 code.
DWORD WriteDropIn(const std::string& unit, const char* file, const std::string& text);
// 0 (also when there was none) or the Win32 code.
DWORD RemoveDropIn(const std::string& unit, const char* file);
bool HasDropIn(const std::string& unit, const char* file);

}  // namespace hl::svc
