// FindFirstFileW / FindNextFileW / FindClose: Windows wildcards, entry data and order, and the codes.
#include <sys/time.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "files/wildcard.h"
#include "files_fixture.h"

using namespace files_test;

namespace {

TEST(Wildcards, MatchAsWindowsMatches) {
    struct {
        const char16_t* pattern;
        const char16_t* name;
        bool matches;
    } cases[] = {
        {u"*", u"anything.at.all", true},
        {u"*", u"noext", true},
        {u"*.*", u"noext", true},  // "*.*" also takes names without a dot
        {u"*.*", u"a.b.c", true},
        {u"*.log", u"Agent.log", true},
        {u"*.log", u"Agent.log.bak", false},
        {u"*.log", u"Agent.LOG", true},  // case-insensitive, like NTFS
        {u"*.log", u"log", false},
        {u"Agent*.log", u"Agent.log", true},
        {u"Agent*.log", u"Agent12.log", true},
        {u"Agent*.log", u"agent3.Log", true},
        {u"Agent*.log", u"Agent1.log.old", false},
        {u"Agent*.log", u"Other.log", false},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"a?c", u"abbc", false},
        {u"a?", u"a", true},  // "?" before the end may match nothing
        {u"a?.txt", u"a.txt", true},
        {u"*.", u"noext", true},  // "*." takes only names without a dot
        {u"*.", u"a.b", false},
        {u"Agent.log", u"AGENT.LOG", true},
        {u"Agent.log", u"Agent.log2", false},
        {u"\u00e9t\u00e9.*", u"\u00c9T\u00c9.txt", true},  // beyond ASCII too
    };
    // Each pattern is matched against a name directly, without the file system. On a mismatch both
    // strings are printed in UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ(hl::MatchesWildcard(c.pattern, c.name), c.matches)
            << hl::Utf16ToUtf8(c.pattern) << " vs " << hl::Utf16ToUtf8(c.name);
}

// Names come back in the order the search returns them. A failed first call gives an empty list,
// and a run that ends with any code other than ERROR_NO_MORE_FILES fails the test.
std::vector<std::string> Names(const std::u16string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(hl::Utf16ToUtf8(data.cFileName));
    while (FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
}

class FindInLogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(Path("logs").c_str(), 0755), 0);
        // Each file holds its own name as content, so every file's size equals the length of its
        // name.
        for (const char* name : {"Agent.log", "Agent2.log", "agent1.LOG", "Other.txt", "noext"})
            MakeFile(Path("logs/") + name, name);
        ASSERT_EQ(mkdir(Path("logs/sub").c_str(), 0755), 0);
    }
};

TEST_F(FindInLogFolder, ListsMatchesInNtfsOrderWithDotsFirst) {
    using V = std::vector<std::string>;
    // Case is ignored in both matching and order. "Agent.log" sorts before "agent1.LOG" because
    // '.' comes before '1'.
    EXPECT_EQ(Names(WPath("logs/Agent*.log")), (V{"Agent.log", "agent1.LOG", "Agent2.log"}));
    EXPECT_EQ(Names(WPath("logs/*")), (V{".", "..", "Agent.log", "agent1.LOG", "Agent2.log", "noext", "Other.txt", "sub"}));
    // "*.*" also takes names without a dot, so it lists exactly what "*" lists.
    EXPECT_EQ(Names(WPath("logs/*.*")), Names(WPath("logs/*")));
    EXPECT_EQ(Names(WPath("logs/AGENT.LOG")), (V{"Agent.log"}));
    // Without a wildcard, the last name is looked up as it is, so the folder comes back as its own
    // single entry.
    EXPECT_EQ(Names(WPath("logs")), (V{"logs"})) << "a folder's own entry";
}

TEST_F(FindInLogFolder, EntriesCarryAttributesSizesAndLastWriteTimes) {
    struct timeval older[2] = {{1600000000, 0}, {1600000000, 0}};
    struct timeval newer[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimes(Path("logs/Agent2.log").c_str(), older), 0);
    ASSERT_EQ(utimes(Path("logs/agent1.LOG").c_str(), newer), 0);
    // The relative target "Agent.log" resolves inside logs, next to the link.
    ASSERT_EQ(symlink("Agent.log", Path("logs/Agent9.log").c_str()), 0);

    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(WPath("logs/*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // Entries are keyed by name, so each one can be checked whatever order the listing used.
    std::map<std::string, WIN32_FIND_DATAW> entries;
    do entries[hl::Utf16ToUtf8(data.cFileName)] = data;
    while (FindNextFileW(find, &data));
    FindClose(find);

    // "Agent2.log" holds its own ten-character name, so its size is 10.
    EXPECT_EQ(entries["Agent2.log"].nFileSizeLow, 10u);
    EXPECT_EQ(entries["Agent2.log"].dwFileAttributes, DWORD(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(entries["sub"].dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(entries["sub"].nFileSizeLow, 0u);
    EXPECT_EQ(entries["."].dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(entries["Agent9.log"].dwFileAttributes, DWORD(FILE_ATTRIBUTE_REPARSE_POINT));
    // For a link, dwReserved0 carries the reparse tag.
    EXPECT_EQ(entries["Agent9.log"].dwReserved0, IO_REPARSE_TAG_SYMLINK);
    // The rotation's choice: the oldest entry by last write time.
    EXPECT_EQ(CompareFileTime(&entries["Agent2.log"].ftLastWriteTime, &entries["agent1.LOG"].ftLastWriteTime), -1);
    EXPECT_EQ(CompareFileTime(&entries["agent1.LOG"].ftLastWriteTime, &entries["Agent2.log"].ftLastWriteTime), 1);
    FILETIME expected{};
    // FILETIME counts 100-nanosecond ticks from 1601. So the Unix seconds are shifted by the
    // seconds between 1601 and 1970, then multiplied by ten million.
    ULONGLONG ticks = (1600000000ULL + 11644473600ULL) * 10000000ULL;
    expected.dwLowDateTime = DWORD(ticks);
    expected.dwHighDateTime = DWORD(ticks >> 32);
    EXPECT_EQ(CompareFileTime(&entries["Agent2.log"].ftLastWriteTime, &expected), 0);
}

TEST_F(FindInLogFolder, RemovingEntriesWhileEnumeratingSkipsNone) {
    WIN32_FIND_DATAW data;
    // "*.log" matches "Agent.log", "Agent2.log" and "agent1.LOG". Deleting each entry as it is
    // returned must still let the search reach all three.
    HANDLE find = FindFirstFileW(WPath("logs/*.log").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int seen = 0;
    do {
        ++seen;
        EXPECT_TRUE(DeleteFileW((WPath("logs/") + data.cFileName).c_str()));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(seen, 3);
}

TEST(FindFirstFileW, SaysWhyNothingWasFound) {
    ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
    MakeFile(Path("file"), "");
    struct {
        const char* rel;
        DWORD error;
    } cases[] = {
        {"empty/*.log", ERROR_FILE_NOT_FOUND},
        {"empty/", ERROR_FILE_NOT_FOUND},
        {"missing/*", ERROR_PATH_NOT_FOUND},
        {"file/*", ERROR_PATH_NOT_FOUND},
    };
    // A pattern in an empty folder, or a bare trailing slash, finds nothing and gives
    // FILE_NOT_FOUND. A missing parent, or a file used as a folder, gives PATH_NOT_FOUND.
    WIN32_FIND_DATAW data;
    for (const auto& c : cases) {
        EXPECT_EQ(FindFirstFileW(WPath(c.rel).c_str(), &data), INVALID_HANDLE_VALUE) << c.rel;
        EXPECT_EQ(GetLastError(), c.error) << c.rel;
    }
    // A null buffer, an invalid handle and a null handle are each refused with their own code.
    EXPECT_EQ(FindFirstFileW(WPath("empty/*").c_str(), nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
