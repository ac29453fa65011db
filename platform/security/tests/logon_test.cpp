// LogonUserW over PAM with real users, the batch logon right through the LSA store, user profiles
// and environment blocks.
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "hl/strings.h"
#include "security/pam_session.h"
#include "test_root.h"
#include "test_user.h"
#include "token_text.h"
#include "win32/lsa.h"
#include "win32/security.h"

namespace {

using security_test::TestUser;

// The same text creates the test user in SetUp and is the password the logons must accept.
constexpr char16_t kPassword[] = u"Correct-Horse-7";

std::u16string ComputerName() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    EXPECT_TRUE(GetComputerNameW(name, &size));
    // After a successful call, size holds the length without the terminator, so the string gets
    // exactly the name.
    return std::u16string(name, size);
}

class LogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hl_test::IsRoot()) GTEST_SKIP() << "making users and checking passwords need root";
        // Each test gets a fresh user. userSid_ holds the user's uid in S-1-22-1-<uid> form, which
        // tokens and lookups are compared against.
        user_ = TestUser::Create(hl::Utf16ToUtf8(kPassword));
        ASSERT_TRUE(user_);
        userSid_ = u"S-1-22-1-" + hl::Utf8ToUtf16(std::to_string(user_->uid()));
    }

    // The handle on success; null with the error in *error.
    HANDLE Logon(const char16_t* password, DWORD type, const char16_t* domain = u".", DWORD* error = nullptr) {
        HANDLE token = nullptr;
        std::u16string name = user_->wname();
        // On failure, the error stored in *error is whatever LogonUserW leaves as the last error.
        // On success, *error is set to 0.
        SetLastError(0);
        BOOL ok = LogonUserW(name.c_str(), domain, password, type, LOGON32_PROVIDER_DEFAULT, &token);
        if (error) *error = ok ? 0 : GetLastError();
        return ok ? token : nullptr;
    }

    // The caller frees the SID with LocalFree, as each test below does.
    PSID UserSid() {
        PSID sid = nullptr;
        EXPECT_TRUE(ConvertStringSidToSidW(userSid_.c_str(), &sid));
        return sid;
    }

    std::unique_ptr<TestUser> user_;
    std::u16string userSid_;
};

TEST_F(LogonTest, TheRightPasswordGivesATokenOfTheUser) {
    std::u16string computer = ComputerName();
    WCHAR host[256];
    DWORD hostSize = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, host, &hostSize));
    // A null domain, ".", the computer name and the DNS host name are all accepted as the local
    // machine.
    for (const char16_t* domain : {static_cast<const char16_t*>(nullptr), u".", computer.c_str(),
                                   static_cast<const char16_t*>(host)}) {
        HANDLE token = Logon(kPassword, LOGON32_LOGON_INTERACTIVE, domain);
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(security_test::TokenUserText(token), userSid_);
        std::vector<std::u16string> groups = security_test::TokenGroupTexts(token);
        std::u16string primary = u"S-1-22-2-" + hl::Utf8ToUtf16(std::to_string(user_->gid()));
        // The user's primary group must be in the token, and Administrators (S-1-5-32-544) must
        // not be.
        EXPECT_NE(std::find(groups.begin(), groups.end(), primary), groups.end());
        EXPECT_EQ(std::find(groups.begin(), groups.end(), u"S-1-5-32-544"), groups.end());
        EXPECT_EQ(security_test::TokenDword(token, TokenElevation), 0u);
        // S-1-16-8192 is the medium mandatory level, and TokenElevation of 0 means the token is
        // not elevated.
        EXPECT_EQ(security_test::IntegrityText(token), u"S-1-16-8192");

        // A token that is not root's holds no privilege: Windows reports that as a success.
        LUID shutdown;
        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &shutdown));
        TOKEN_PRIVILEGES enable{1, {{shutdown, SE_PRIVILEGE_ENABLED}}};
        EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
        // Because the call returns TRUE, callers must read the last error to learn that nothing
        // was enabled.
        EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
        CloseHandle(token);
    }
    // A network logon gives an impersonation token, as on Windows.
    HANDLE network = Logon(kPassword, LOGON32_LOGON_NETWORK);
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(security_test::TokenDword(network, TokenType), static_cast<DWORD>(TokenImpersonation));
    CloseHandle(network);
}

TEST_F(LogonTest, WrongPasswordsUnknownUsersAndOtherDomainsFail) {
    DWORD error = 0;
    EXPECT_EQ(Logon(u"wrong password", LOGON32_LOGON_INTERACTIVE, u".", &error), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_LOGON_FAILURE));
    // An unknown domain fails with the same code as a wrong password, so neither tells the caller
    // which part was wrong.
    EXPECT_EQ(Logon(kPassword, LOGON32_LOGON_INTERACTIVE, u"ELSEWHERE", &error), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_LOGON_FAILURE));

    // The handle is preset to a non-null value so the check below proves that a failed logon
    // resets it to null.
    HANDLE token = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(LogonUserW(u"hltest_nobody_here", u".", kPassword, LOGON32_LOGON_INTERACTIVE,
                            LOGON32_PROVIDER_DEFAULT, &token));
    EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(Logon(kPassword, 99, u".", &error), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // 99 is no logon type at all and is rejected as a parameter. The service type is known but
    // unsupported, which gets its own code.
    EXPECT_EQ(Logon(kPassword, LOGON32_LOGON_SERVICE, u".", &error), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// Refusals that name their reason as Windows names it: a blank password (1327, for every logon
// type, before any check of the account), an expired password (1330) and an expired account (1793).
TEST_F(LogonTest, BlankPasswordsAndExpiryAreRefusedWithTheirOwnCodes) {
    DWORD error = 0;
    for (DWORD type : {LOGON32_LOGON_INTERACTIVE, LOGON32_LOGON_NETWORK, LOGON32_LOGON_BATCH}) {
        // An empty string and a null pointer both count as blank.
        for (const char16_t* blank : {u"", static_cast<const char16_t*>(nullptr)}) {
            EXPECT_EQ(Logon(blank, type, u".", &error), nullptr);
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCOUNT_RESTRICTION)) << type;
        }
    }

    // Days since the epoch, the unit the aging values below use.
    const std::string today = std::to_string(std::time(nullptr) / 86400);
    struct {
        std::vector<std::string> aging;
        DWORD error;
    } cases[] = {
        {{"-d", "0"}, ERROR_PASSWORD_EXPIRED},                    // expired by an administrator
        {{"-d", "10000", "-M", "30"}, ERROR_PASSWORD_EXPIRED},    // aged out
        {{"-E", "10000"}, ERROR_ACCOUNT_EXPIRED},                 // the account's end date passed
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(user_->Age(c.aging));
        EXPECT_EQ(Logon(kPassword, LOGON32_LOGON_INTERACTIVE, u".", &error), nullptr) << c.aging[0];
        EXPECT_EQ(error, c.error) << c.aging[0];
        // This restores aging: changed today, maximum 99999 days, no end date. The logon that
        // follows must then succeed, which shows the refusal came from the aging alone and the
        // account is usable for the next case.
        ASSERT_TRUE(user_->Age({"-d", today, "-M", "99999", "-E", "-1"}));
        HANDLE token = Logon(kPassword, LOGON32_LOGON_INTERACTIVE, u".", &error);
        EXPECT_NE(token, nullptr) << error;
        CloseHandle(token);
    }
}

// PAM runs its catch-all "other" service for a service without a file of its own; the library
// refuses such a logon instead of letting rules nobody chose decide it.
TEST_F(LogonTest, AServiceWithoutItsFileRefusesTheLogon) {
    const std::string password = hl::Utf16ToUtf8(kPassword);
    // The process id in the name keeps it from matching any service file that exists.
    const std::string absent = "hearthline-absent-" + std::to_string(getpid());
    std::shared_ptr<hl::sec::PamSession> session;
    EXPECT_EQ(hl::sec::PamSession::Logon(absent.c_str(), user_->name(), password, &session),
              static_cast<DWORD>(ERROR_NO_SUCH_PACKAGE));
    // A refused logon leaves the session pointer null.
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(hl::sec::PamSession::ForUser(absent.c_str(), user_->name(), &session),
              static_cast<DWORD>(ERROR_NO_SUCH_PACKAGE));
    EXPECT_EQ(session, nullptr);
    // The library's own service accepts the same user and password, so the refusals above come
    // from the missing file alone.
    EXPECT_EQ(hl::sec::PamSession::Logon(hl::sec::PamSession::kService, user_->name(), password, &session),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(session, nullptr);

    WCHAR text[256];
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_NO_SUCH_PACKAGE,
                             0, text, 256, nullptr),
              0u);
    // The message text ends with CR LF, as the Windows message table has it.
    EXPECT_EQ(std::u16string(text), u"A specified authentication package is unknown.\r\n");
}

// Places in this process's writable memory that hold `password` as UTF-8. The text is compared
// with the UTF-16 form the test keeps, so the search itself holds no UTF-8 copy to find.
size_t CopiesInMemory(std::u16string_view password) {
    std::ifstream maps("/proc/self/maps");
    // /proc/self/mem is read with pread at each mapping's address, taken from /proc/self/maps.
    int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    // The buffer that reads memory is left out of the search: reading the memory around it into
    // it would copy what it holds within itself.
    constexpr size_t kChunk = size_t{4} << 20;
    const size_t size = kChunk + password.size();
    // The buffer is its own anonymous mapping, so its exact range can be cut out of the search
    // below.
    char* buffer = static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(buffer, MAP_FAILED);
    const uintptr_t own = reinterpret_cast<uintptr_t>(buffer), ownEnd = own + size;
    const char first = static_cast<char>(password[0]);
    // The password is compared byte by byte with each UTF-16 unit narrowed to a char. The UTF-16
    // copy itself, with its zero bytes between characters, never matches.
    auto matchesAt = [&](const char* p) {
        for (size_t k = 0; k < password.size(); ++k)
            if (p[k] != static_cast<char>(password[k])) return false;
        return true;
    };
    size_t found = 0;
    // Chunks overlap by the password's length, so a copy across their border is seen once.
    auto search = [&](uintptr_t begin, uintptr_t end) {
        for (uintptr_t at = begin; at < end; at += kChunk) {
            // Each read takes up to kChunk plus len-1 bytes, and the next read starts kChunk
            // later. With len 12, a read covers 4 MiB + 11 bytes, and the last start it checks is
            // 4 MiB - 1. Every start position is therefore checked exactly once, including copies
            // that cross a chunk border.
            const size_t want = std::min<size_t>(end - at, kChunk + password.size() - 1);
            ssize_t got = pread(mem, buffer, want, static_cast<off_t>(at));
            // A short read means the rest is unreadable or the mapping ended, so the rest of the
            // region is skipped.
            if (got < static_cast<ssize_t>(password.size())) break;
            const char* p = buffer;
            const char* last = buffer + got - password.size();
            while (p <= last && (p = static_cast<const char*>(std::memchr(p, first, last - p + 1)))) {
                found += matchesAt(p);
                ++p;
            }
        }
    };
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        // Only mappings that are both readable and writable are searched.
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        const uintptr_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        // Sanitizers reserve shadow and bookkeeping memory by the hundreds of megabytes; none of it
        // holds the program's data.
        if (end - begin > (size_t{256} << 20)) continue;
        // This splits the region around the buffer. For a region wholly below the buffer, the
        // first search covers it and the second is empty. For a region wholly above, the first is
        // empty because its end clamps to begin.
        search(begin, std::max(begin, std::min(end, own)));
        search(std::min(end, std::max(begin, ownEnd)), end);
    }
    munmap(buffer, size);
    close(mem);
    return found;
}

// No copy of the password, the library's or PAM's, is left in memory once the logon is over, while
// the token (and the PAM transaction it keeps for sessions) lives on. The search looks for the
// password's random end, which survives in a freed buffer whose start the allocator reused.
TEST_F(LogonTest, NoCopyOfThePasswordOutlivesTheLogon) {
    unsigned char random[12];
    ASSERT_EQ(getrandom(random, sizeof random, 0), static_cast<ssize_t>(sizeof random));
    std::u16string password = u"Wiped-After-Logon-";
    // Each random byte becomes a letter from a to z, so the end of the password is plain ASCII and
    // cannot be guessed in advance.
    for (unsigned char r : random) password += static_cast<char16_t>(u'a' + r % 26);
    std::string narrow;
    narrow.reserve(password.size());
    for (char16_t c : password) narrow += static_cast<char>(c);
    auto user = TestUser::Create(narrow);
    // The test's own narrow copy is wiped at once, so it is not counted as a copy left by the
    // logon.
    explicit_bzero(narrow.data(), narrow.size());
    ASSERT_TRUE(user);
    const std::u16string_view end = std::u16string_view(password).substr(password.size() - sizeof random);
    // Before any logon, no copy may exist, or the later check would prove nothing.
    ASSERT_EQ(CopiesInMemory(end), 0u);
    {
        // The search finds a copy where there is one.
        std::string planted(64, '-');
        for (size_t i = 0; i < end.size(); ++i) planted[i + 8] = static_cast<char>(end[i]);
        // The empty asm takes the buffer's address and clobbers memory, so the compiler must keep
        // the stores into planted even though nothing reads them.
        asm volatile("" : : "r"(planted.data()) : "memory");
        // Exactly one hit proves the search reaches heap memory and counts each copy once.
        EXPECT_EQ(CopiesInMemory(end), 1u);
        // The planted copy is wiped so it cannot be counted by the check after the logon.
        explicit_bzero(planted.data(), planted.size());
    }

    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(user->wname().c_str(), u".", password.c_str(), LOGON32_LOGON_INTERACTIVE,
                           LOGON32_PROVIDER_DEFAULT, &token))
        << GetLastError();
    EXPECT_EQ(CopiesInMemory(end), 0u);
    PROFILEINFOW profile{};
    profile.dwSize = sizeof profile;
    std::u16string name = user->wname();
    profile.lpUserName = name.data();
    // The profile calls go through the token that outlives the logon, after the memory check.
    ASSERT_TRUE(LoadUserProfileW(token, &profile)) << GetLastError();
    EXPECT_TRUE(UnloadUserProfile(token, profile.hProfile));
    CloseHandle(token);
}

TEST_F(LogonTest, BatchLogonFollowsTheRightsStore) {
    DWORD error = 0;
    EXPECT_EQ(Logon(kPassword, LOGON32_LOGON_BATCH, u".", &error), nullptr);
    // With no grant in the rights store, a batch logon is refused with its own code rather than a
    // logon failure.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_LOGON_TYPE_NOT_GRANTED));

    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy),
              STATUS_SUCCESS);
    PSID sid = UserSid();
    // Length counts the 17 characters in bytes without a terminator, and MaximumLength includes
    // room for one.
    LSA_UNICODE_STRING right{static_cast<USHORT>(17 * sizeof(WCHAR)), static_cast<USHORT>(18 * sizeof(WCHAR)),
                             const_cast<PWSTR>(u"SeBatchLogonRight")};
    ASSERT_EQ(LsaAddAccountRights(policy, sid, &right, 1), STATUS_SUCCESS);

    PLSA_UNICODE_STRING rights = nullptr;
    ULONG count = 0;
    ASSERT_EQ(LsaEnumerateAccountRights(policy, sid, &rights, &count), STATUS_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::u16string(rights[0].Buffer, rights[0].Length / sizeof(WCHAR)), u"SeBatchLogonRight");
    LsaFreeMemory(rights);

    HANDLE token = Logon(kPassword, LOGON32_LOGON_BATCH, u".", &error);
    ASSERT_NE(token, nullptr) << error;
    EXPECT_EQ(security_test::TokenUserText(token), userSid_);
    CloseHandle(token);

    ASSERT_EQ(LsaRemoveAccountRights(policy, sid, FALSE, &right, 1), STATUS_SUCCESS);
    EXPECT_EQ(Logon(kPassword, LOGON32_LOGON_BATCH, u".", &error), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_LOGON_TYPE_NOT_GRANTED));
    NTSTATUS status = LsaEnumerateAccountRights(policy, sid, &rights, &count);
    // Removing the only right removed the whole account from the store, so enumerating it now
    // finds no such object.
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(LsaNtStatusToWinError(status), static_cast<ULONG>(ERROR_FILE_NOT_FOUND));
    // Removing from an account that no longer exists fails the same way.
    EXPECT_EQ(LsaRemoveAccountRights(policy, sid, FALSE, &right, 1), STATUS_OBJECT_NAME_NOT_FOUND);

    // A grant to one of the user's groups counts too.
    std::u16string groupText = u"S-1-22-2-" + hl::Utf8ToUtf16(std::to_string(user_->gid()));
    PSID group = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(groupText.c_str(), &group));
    ASSERT_EQ(LsaAddAccountRights(policy, group, &right, 1), STATUS_SUCCESS);
    token = Logon(kPassword, LOGON32_LOGON_BATCH, u".", &error);
    EXPECT_NE(token, nullptr) << error;
    CloseHandle(token);
    // TRUE with no list removes every right of the group, and with them the group's entry.
    ASSERT_EQ(LsaRemoveAccountRights(policy, group, TRUE, nullptr, 0), STATUS_SUCCESS);

    LocalFree(group);
    LocalFree(sid);
    EXPECT_EQ(LsaClose(policy), STATUS_SUCCESS);
    // A closed policy handle is invalid, so a second close fails.
    EXPECT_EQ(LsaClose(policy), STATUS_INVALID_HANDLE);
}

TEST_F(LogonTest, UnknownRightsAndLookupOnlyPoliciesChangeNothing) {
    LSA_HANDLE policy = nullptr;
    ASSERT_EQ(LsaOpenPolicy(nullptr, nullptr, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy), STATUS_SUCCESS);
    PSID sid = UserSid();
    // MaximumLength is left at 0 here, and Length alone carries the size.
    LSA_UNICODE_STRING rights[2] = {
        {static_cast<USHORT>(17 * sizeof(WCHAR)), 0, const_cast<PWSTR>(u"SeBatchLogonRight")},
        {static_cast<USHORT>(13 * sizeof(WCHAR)), 0, const_cast<PWSTR>(u"SeNoSuchRight")}};
    NTSTATUS status = LsaAddAccountRights(policy, sid, rights, 2);
    // One unknown right rejects the whole call. The batch right listed with it is not added
    // either, as the enumeration below shows.
    EXPECT_EQ(status, STATUS_NO_SUCH_PRIVILEGE);
    EXPECT_EQ(LsaNtStatusToWinError(status), static_cast<ULONG>(ERROR_NO_SUCH_PRIVILEGE));
    PLSA_UNICODE_STRING list = nullptr;
    ULONG count = 0;
    EXPECT_EQ(LsaEnumerateAccountRights(policy, sid, &list, &count), STATUS_OBJECT_NAME_NOT_FOUND);
    LsaClose(policy);

    // Without POLICY_CREATE_ACCOUNT no account can be added.
    ASSERT_EQ(LsaOpenPolicy(nullptr, nullptr, POLICY_LOOKUP_NAMES, &policy), STATUS_SUCCESS);
    EXPECT_EQ(LsaAddAccountRights(policy, sid, rights, 1), STATUS_ACCESS_DENIED);
    LsaClose(policy);
    LocalFree(sid);
    // A status with no Win32 counterpart maps to ERROR_MR_MID_NOT_FOUND.
    EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(0xC0001234)), static_cast<ULONG>(ERROR_MR_MID_NOT_FOUND));
}

TEST_F(LogonTest, ProfileAndEnvironmentBlockBelongToTheUser) {
    HANDLE token = Logon(kPassword, LOGON32_LOGON_INTERACTIVE);
    ASSERT_NE(token, nullptr);
    std::u16string name = user_->wname();
    PROFILEINFOW profile{};
    profile.dwSize = sizeof profile;
    profile.lpUserName = name.data();
    ASSERT_TRUE(LoadUserProfileW(token, &profile)) << GetLastError();
    EXPECT_NE(profile.hProfile, nullptr);

    // This variable is set in the test process only, so it shows up in the block only when the
    // process environment is inherited.
    ASSERT_TRUE(SetEnvironmentVariableW(u"HL_SECURITY_INHERITED", u"yes"));
    for (BOOL inherit : {FALSE, TRUE}) {
        LPVOID block = nullptr;
        ASSERT_TRUE(CreateEnvironmentBlock(&block, token, inherit));
        std::map<std::u16string, std::u16string> vars;
        const char16_t* p = static_cast<const char16_t*>(block);
        // The block is a run of NUL-terminated "name=value" entries and ends with an empty one.
        while (*p) {
            std::u16string entry = p;
            // The split is on the first '=', so a value may itself contain '='.
            vars[entry.substr(0, entry.find(u'='))] = entry.substr(entry.find(u'=') + 1);
            p += entry.size() + 1;
        }
        EXPECT_EQ(vars[u"HOME"], hl::Utf8ToUtf16(user_->home()));
        EXPECT_EQ(vars[u"USER"], name);
        EXPECT_EQ(vars[u"LOGNAME"], name);
        EXPECT_EQ(vars[u"SHELL"], u"/bin/sh");
        EXPECT_FALSE(vars[u"PATH"].empty());
        EXPECT_EQ(vars.count(u"HL_SECURITY_INHERITED"), inherit ? 1u : 0u);
        EXPECT_TRUE(DestroyEnvironmentBlock(block));
    }

    EXPECT_TRUE(UnloadUserProfile(token, profile.hProfile));
    // A profile handle can be unloaded only once, and a second unload is an invalid handle.
    EXPECT_FALSE(UnloadUserProfile(token, profile.hProfile));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A dwSize other than the structure's size is refused as an invalid parameter.
    profile.dwSize = 12;
    EXPECT_FALSE(LoadUserProfileW(token, &profile));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(token);
}

TEST_F(LogonTest, AccountNamesAndSidsLookEachOtherUp) {
    std::u16string computer = ComputerName();
    std::u16string qualified = computer + u"\\" + user_->wname();
    std::u16string dotted = u".\\" + user_->wname();
    // The plain name, COMPUTER\name and .\name must all resolve to the same user SID and the
    // computer's domain.
    for (const std::u16string& name : {user_->wname(), qualified, dotted}) {
        DWORD sidSize = 0, domainSize = 0;
        SID_NAME_USE use;
        // The size probe with null buffers fails with ERROR_INSUFFICIENT_BUFFER and fills in both
        // sizes.
        EXPECT_FALSE(LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<BYTE> sid(sidSize);
        std::u16string domain(domainSize, u'\0');
        ASSERT_TRUE(LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use));
        EXPECT_EQ(security_test::SidText(sid.data()), userSid_);
        // After success, domainSize counts characters without the terminator, so only that many
        // are compared.
        EXPECT_EQ(domain.substr(0, domainSize), computer);
        EXPECT_EQ(use, SidTypeUser);
    }

    PSID sid = UserSid();
    WCHAR name[64], domain[64];
    DWORD nameSize = 64, domainSize = 64;
    SID_NAME_USE use;
    ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
    EXPECT_EQ(std::u16string(name), user_->wname());
    // nameSize counts characters without the terminator. It is compared with the byte count of the
    // UTF-8 name.
    EXPECT_EQ(nameSize, user_->name().size());
    EXPECT_EQ(std::u16string(domain), computer);
    LocalFree(sid);

    PSID unknown = nullptr;
    // This uid has no account, so the SID maps to no name.
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-22-1-3999999999", &unknown));
    nameSize = domainSize = 64;
    EXPECT_FALSE(LookupAccountSidW(nullptr, unknown, name, &nameSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
    LocalFree(unknown);
    DWORD sidSize = 0;
    domainSize = 0;
    // An account in a foreign domain is not found, even one named root.
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"ELSEWHERE\\root", nullptr, &sidSize, nullptr, &domainSize, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
}

TEST(WellKnownAccounts, ReadWithTheirWindowsNames) {
    struct {
        const char16_t* sid;
        const char16_t* name;
        const char16_t* domain;
        SID_NAME_USE use;
    } cases[] = {{u"S-1-5-18", u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
                 {u"S-1-5-32-544", u"Administrators", u"BUILTIN", SidTypeAlias},
                 {u"S-1-5-32-545", u"Users", u"BUILTIN", SidTypeAlias},
                 {u"S-1-1-0", u"Everyone", u"", SidTypeWellKnownGroup}};
    for (const auto& c : cases) {
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(c.sid, &sid));
        WCHAR name[64], domain[64];
        DWORD nameSize = 64, domainSize = 64;
        SID_NAME_USE use;
        ASSERT_TRUE(LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use));
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_EQ(std::u16string(domain), c.domain);
        EXPECT_EQ(use, c.use);
        LocalFree(sid);
    }
    // root is LocalSystem by either name.
    for (const char16_t* name : {u"root", u"NT AUTHORITY\\SYSTEM"}) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        WCHAR domain[64];
        DWORD sidSize = sizeof sid, domainSize = 64;
        SID_NAME_USE use;
        ASSERT_TRUE(LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use));
        EXPECT_EQ(security_test::SidText(sid), u"S-1-5-18");
    }
}

}  // namespace
