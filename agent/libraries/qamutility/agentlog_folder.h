// The agent log's folder: where it is, and the access the agent service gives it.
#pragma once

#include <string>
#include <string_view>

namespace qam {

class LogSecurity;

// The first non-empty of: the folder override variable, "FilePath", the common application data
// folder + "/Tollan/Tollan Agent/Logs", the program files folder + "/Zenvar/Zenvar Agent/Logs",
// the temporary folder, "/tmp"; environment references expanded, one trailing separator removed,
// "/Low" appended for a low-integrity process.
std::u16string ChooseLogFolder(std::u16string_view processName, bool lowIntegrity);

// The agent service itself: LocalSystem running "rarizuvared.exe" or "cinderagent.exe".
bool IsAgentServiceProcess(std::u16string_view processName);

// In the agent service only: resets the folder's access list (or creates the folder and those
// above it) and does the same for its "Low" sub-folder with the low-integrity descriptor.
void PrepareLogFolder(const std::u16string& folder, std::u16string_view processName, LogSecurity& security);

}  // namespace qam
