// A file as the agent log shows it and as the file calls reach it. The two differ only inside a tree
// walk, which reaches entries through the folder it holds rather than through their names.
#pragma once

#include <string>

namespace qam {

struct FileName {
    std::u16string shown;
    std::u16string reached;
};

inline FileName SameName(const std::u16string& path) { return FileName{path, path}; }

bool GrabAccessToFile(const FileName& file);
bool DeleteFileEx(const FileName& file, bool retry);

// "Failed to perform file operation '%ls' on '%ls': ... Will proceed with retries" (trace) and its
// "with retries" error counterpart, under "FileOperation".
void LogRetryingFileOperation(const char16_t* operation, const std::u16string& path, unsigned long error);
void LogFailedFileOperation(const char16_t* operation, const std::u16string& path, unsigned long error);

// The pause between two tries of a create or delete that another process blocks.
constexpr unsigned long kFileRetries = 15;
constexpr unsigned long kFileRetryDelayMs = 1000;

}  // namespace qam
