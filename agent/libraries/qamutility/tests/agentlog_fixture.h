// Shared pieces of the agent log's tests: the test program's own log configuration in the registry,
// environment variables for one test, and the log file read back as XML.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "agentlog_config.h"
#include "agentlog_identity.h"
#include "hl/strings.h"
#include "test_root.h"
#include "win32/core.h"
#include "win32/registry.h"

namespace agentlog_test {

// The key is derived from the running test executable's file name, so each test program reads and
// writes only its own log configuration.
inline std::u16string ConfigurationKey() { return qam::LogConfigurationKey(qam::ExecutableFileName()); }

// Creates the key under HKEY_LOCAL_MACHINE if it is absent, then writes one value. A failed create
// ends this helper through ASSERT_EQ without writing anything, but the calling test carries on. A
// failed write is only a nonfatal failure, and the key is still closed.
inline void SetValue(const std::u16string& keyPath, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
}

// Stores a four-byte REG_DWORD in the test program's configuration key, such as the MaxSize the
// planted tests set to 10.
inline void SetLogDword(const char16_t* name, DWORD value) {
    SetValue(ConfigurationKey(), name, REG_DWORD, &value, sizeof value);
}

inline void SetString(const std::u16string& keyPath, const char16_t* name, const std::u16string& text) {
    // The REG_SZ size counts the terminating null in bytes: "ab" gives (2 + 1) * 2 = 6.
    SetValue(keyPath, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

inline void SetLogString(const char16_t* name, const std::string& text) {
    SetString(ConfigurationKey(), name, hl::Utf8ToUtf16(text));
}

// The header text goes to one fixed key rather than to the per-program configuration key.
inline void SetLogFileHeader(const std::string& text) {
    SetString(u"Software\\Zenvar\\Zenvar Agent\\Dynamic Data", u"LogFileHeader", hl::Utf8ToUtf16(text));
}

// The folder lies under the current test root, so each root has its own default log.
inline std::string DefaultLogFolder() { return hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs"); }
inline std::string DefaultLogFile() { return DefaultLogFolder() + "/Agent.log"; }

// An environment variable set for the life of the object.
class ScopedEnvironment {
public:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    ScopedEnvironment(const char16_t* name, const char16_t* value) : name_(name) {
        SetEnvironmentVariableW(name, value);
    }
    // A null value deletes the variable rather than restoring any value it had before
    // construction.
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
    // Copying is deleted so that the variable is deleted exactly once.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char16_t* name_;
};

// pugixml's parse_eol turns CR LF and a lone CR into LF; clearing that bit lets the tests check
// the written line ends.
constexpr unsigned kParseAsWritten = pugi::parse_default & ~pugi::parse_eol;

// Each field holds its attribute's text as written; a missing attribute reads as an empty string.
struct Event {
    std::string date, severity, hostName, source, module, process, pid, thread, tickCount, text;
};

// The records of a log file, which must read as a sequence of well-formed `event` elements.
inline ::testing::AssertionResult ReadEvents(const std::string& path, std::vector<Event>* events) {
    // The file is a run of top-level elements with no single root, so wrapping makes it one
    // document. An empty file gives an empty `log` element and no events.
    std::string wrapped = "<log>" + hl_test::ReadFile(path) + "</log>";
    pugi::xml_document doc;
    // Without end-of-line normalisation, so the records' CR LF arrive as written.
    pugi::xml_parse_result parsed = doc.load_buffer(wrapped.data(), wrapped.size(), kParseAsWritten);
    // The offset counts into the wrapped buffer, so it is 5 bytes past the matching place in the
    // file.
    if (!parsed)
        return ::testing::AssertionFailure() << path << ": " << parsed.description() << " at " << parsed.offset;
    events->clear();
    // Whitespace between records is dropped by these options. Any other text becomes a node with
    // an empty name and fails as an unexpected element.
    for (pugi::xml_node node : doc.child("log").children()) {
        if (std::string(node.name()) != "event")
            return ::testing::AssertionFailure() << path << ": unexpected element " << node.name();
        Event e;
        e.date = node.attribute("date").value();
        e.severity = node.attribute("severity").value();
        e.hostName = node.attribute("hostName").value();
        e.source = node.attribute("source").value();
        e.module = node.attribute("module").value();
        e.process = node.attribute("process").value();
        e.pid = node.attribute("pid").value();
        e.thread = node.attribute("thread").value();
        e.tickCount = node.attribute("tickCount").value();
        // This is the first text or CDATA child, meaning the record's message.
        e.text = node.text().get();
        events->push_back(e);
    }
    return ::testing::AssertionSuccess();
}

// A read failure counts against the test without stopping it, and the events collected up to that
// point are returned.
inline std::vector<Event> Events(const std::string& path) {
    std::vector<Event> events;
    EXPECT_TRUE(ReadEvents(path, &events));
    return events;
}

}  // namespace agentlog_test
