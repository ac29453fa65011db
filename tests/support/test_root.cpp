/*
 * Gives each test case its own fresh root folder: before each case a gtest listener makes a unique
 * folder under TMPDIR (or /tmp) and exports it as HEARTHLINE_ROOT, and after the case it removes
 * it unless HL_KEEP_ROOT is set. The helpers below build paths in and read files from that shared
 * root.
 */
#include "test_root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace hl_test {

namespace {
std::string g_root;

class FreshRootListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hl-test-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; without a root no case can run, so failure aborts.
        if (!mkdtemp(pattern.data())) std::abort();
        g_root = pattern;
        setenv("HEARTHLINE_ROOT", g_root.c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const char* keep = std::getenv("HL_KEEP_ROOT");
        if (!(keep && *keep) && !g_root.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(g_root, ec);
        }
    }
};
}  // namespace

void InstallFreshRootListener() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRootListener);
}

const std::string& CurrentRoot() { return g_root; }

std::string RootPath(const std::string& rel) {
    // A slash is added only when missing: "a" and "/a" both give root + "/a", "" gives root + "/".
    return g_root + (rel.empty() || rel[0] != '/' ? "/" : "") + rel;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsRoot() { return geteuid() == 0; }

}  // namespace hl_test
