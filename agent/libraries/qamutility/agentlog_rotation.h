// Rotation of the agent log by size into numbered siblings, bounded in number. Runs under the log
// mutex, so one process at a time rotates.
#pragma once

#include <string>

#include "win32/types.h"

namespace qam {

// Makes way for a fresh log file: when `maxFiles` files match `pattern` ("<folder>/Agent*.log"),
// the oldest one other than the log file itself is deleted; then the log file is renamed to the
// first free numbered name. False when the record must be dropped (a delete or rename failed).
// Renaming is skipped, and true returned, when the count stays at the limit after the delete
// (the record then goes to the current file).
bool RotateLogFile(const std::u16string& logFilePath, const std::u16string& pattern, DWORD maxFiles);

// True for an entry that is a regular file, the only kind rotation counts, deletes or appends to.
bool IsRegularFileEntry(DWORD attributes);

// Moves whatever is not a regular file (a FIFO, a device, a folder, a link) out of the log's name,
// to the first free rotated name. False when the entry is a file after all or cannot be moved.
bool MoveNonFileAside(const std::u16string& logFilePath);

// The n-th name tried for a rotated file: every "." in the file name becomes "<n>.", so
// ".../Agent.log" gives ".../Agent1.log"; a name without a dot gets "<n>" at its end. The folder
// part stays as it is, dots and all.
std::u16string RotatedLogFileName(const std::u16string& logFilePath, DWORD n);

}  // namespace qam
