// Helpers for the registry conformance tests: typed reads and writes that assert success, and
// running checks in a forked child (another process, another user).
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "child_run.h"
#include "test_root.h"
#include "windows.h"

namespace reg_test {

inline std::string Bytes(std::u16string_view text, bool withNul = true) {
    std::string out(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    if (withNul) out.append(2, '\0');
    return out;
}

// Creates (or opens) the key with full access; fails the test on error.
inline HKEY MakeKey(HKEY root, const char16_t* path, DWORD options = REG_OPTION_NON_VOLATILE) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << "creating a key";
    return key;
}

inline LSTATUS SetRaw(HKEY key, const char16_t* name, DWORD type, const std::string& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

inline LSTATUS SetString(HKEY key, const char16_t* name, std::u16string_view text) {
    return SetRaw(key, name, REG_SZ, Bytes(text));
}

inline LSTATUS SetDword(HKEY key, const char16_t* name, DWORD v) {
    return SetRaw(key, name, REG_DWORD, std::string(reinterpret_cast<const char*>(&v), 4));
}

// The value's bytes by the probe-then-read calls; the error code when either fails.
inline LSTATUS ReadRaw(HKEY key, const char16_t* name, std::string* data, DWORD* type = nullptr) {
    DWORD size = 0;
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    data->assign(size, '\0');
    return RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
}

// The string value without its NUL, or "<error N>".
inline std::u16string ReadString(HKEY key, const char16_t* name) {
    std::string data;
    LSTATUS rc = ReadRaw(key, name, &data);
    if (rc != ERROR_SUCCESS) {
        std::string text = "<error " + std::to_string(rc) + ">";
        return std::u16string(text.begin(), text.end());
    }
    std::u16string out(data.size() / 2, u'\0');
    memcpy(out.data(), data.data(), out.size() * 2);
    if (!out.empty() && out.back() == u'\0') out.pop_back();
    return out;
}

inline LSTATUS OpenKey(HKEY root, const char16_t* path, REGSAM access, HKEY* key) {
    return RegOpenKeyExW(root, path, 0, access, key);
}

inline bool KeyExists(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

using hl_test::RunInChild;

// For child bodies: the number of the first check that failed (1-based), after a line on stderr.
struct ChildChecks {
    int failed = 0;
    int count = 0;
    void Expect(bool ok, const char* what) {
        ++count;
        if (!ok && failed == 0) {
            failed = count;
            fprintf(stderr, "child check %d failed: %s\n", count, what);
        }
    }
    void ExpectCode(LSTATUS got, LSTATUS want, const char* what) {
        ++count;
        if (got != want && failed == 0) {
            failed = count;
            fprintf(stderr, "child check %d failed: %s: got %d, want %d\n", count, what, got, want);
        }
    }
};

}  // namespace reg_test
