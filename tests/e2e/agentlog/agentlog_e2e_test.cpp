// Four agent processes append to one log at the same moment while it rotates every 10 KB: every
// record must land exactly once, whole, in Agent.log or one of its rotated siblings.
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "test_root.h"
#include "win32/registry.h"
#include "win32/sync.h"

extern char** environ;

namespace {

constexpr int kWriters = 4;
constexpr int kRecordsEach = 5000;

void SetWriterLimit(const char16_t* name, DWORD value) {
    const char16_t* keyPath = u"Software\\Zenvar\\Zenvar Agent\\Event Logging\\agentlog_e2e_writer\\logfile";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

pid_t StartWriter(int id, const char* startGate) {
    std::string idText = std::to_string(id), countText = std::to_string(kRecordsEach);
    char* argv[] = {const_cast<char*>(AGENTLOG_WRITER), idText.data(), countText.data(), const_cast<char*>(startGate),
                    nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, AGENTLOG_WRITER, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

TEST(AgentLogE2E, FourProcessesLoseAndRepeatNoRecordAcrossRotations) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "configuring the log in HKLM needs root";
    SetWriterLimit(u"MaxSize", 10);
    SetWriterLimit(u"MaxFiles", 100000);  // keep every rotated file

    // The writers pass this gate only once all of them are running.
    const char* gateName = "Global\\AgentLogE2EStart";
    std::u16string gateName16(gateName, gateName + std::char_traits<char>::length(gateName));
    HANDLE gate = CreateMutexW(nullptr, TRUE, gateName16.c_str());
    ASSERT_NE(nullptr, gate);
    std::vector<pid_t> writers;
    for (int id = 0; id < kWriters; ++id) {
        writers.push_back(StartWriter(id, gateName));
        ASSERT_GT(writers.back(), 0);
    }
    ReleaseMutex(gate);
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
    CloseHandle(gate);

    std::string folder = hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs");
    std::map<std::string, int> seen;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        ASSERT_EQ(0u, name.rfind("Agent", 0)) << name;
        ++files;
        std::string wrapped = "<log>" + hl_test::ReadFile(entry.path().string()) + "</log>";
        pugi::xml_document doc;
        pugi::xml_parse_result parsed = doc.load_buffer(wrapped.data(), wrapped.size());
        ASSERT_TRUE(parsed) << name << ": " << parsed.description() << " at " << parsed.offset;
        for (pugi::xml_node event : doc.child("log").children()) {
            ASSERT_STREQ("event", event.name()) << name;
            std::string source = event.attribute("source").value();
            std::string text = event.text().get();
            ASSERT_EQ("writer" + text.substr(7, 1), source) << name << ": " << text;
            ++seen[text];
        }
        // Each file was rotated only once it held more than 10 KB, and not much more.
        if (name != "Agent.log") {
            EXPECT_GT(entry.file_size(), 10u * 1024) << name;
        }
        EXPECT_LT(entry.file_size(), 11u * 1024) << name;
    }
    EXPECT_GT(files, 100);

    int missing = 0, repeated = 0;
    for (int id = 0; id < kWriters; ++id) {
        for (int n = 0; n < kRecordsEach; ++n) {
            auto it = seen.find("writer " + std::to_string(id) + " record " + std::to_string(n));
            if (it == seen.end()) {
                ++missing;
            } else if (it->second != 1) {
                ++repeated;
            }
        }
    }
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, repeated);
    EXPECT_EQ(static_cast<size_t>(kWriters * kRecordsEach), seen.size());
}

}  // namespace
