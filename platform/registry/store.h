// The registry's two SQLite stores on one connection per process: the persistent database
// ("main", /var/lib/hearthline/registry.db) and the volatile one attached beside it ("vol", in the
// runtime folder, a tmpfs that a reboot empties). Every registry call runs as one transaction here.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win32/types.h"

namespace hl::registry {

// The hive roots, made with the persistent store: HKEY_LOCAL_MACHINE and HKEY_USERS. HKCU and HKCR
// are views onto these.
inline constexpr int64_t kMachineHive = 1;
inline constexpr int64_t kUsersHive = 2;

// Ends a registry operation with a Win32 code; the transaction is rolled back.
struct RegistryError {
    LSTATUS code;
};

// A failed SQLite call: its result code and the errno of the system call behind it.
struct SqlError {
    int rc;
    int sysErrno;
};
LSTATUS Win32FromSql(int rc, int sysErrno);

// The statements a connection has compiled, kept idle by their SQL for the next use: compiling a
// statement costs more than most registry calls do otherwise. A statement in use is out of the
// cache, so the same SQL can run nested (a walk down a tree) on statements of its own.
class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { Clear(); }

    // The idle statements of one SQL text; the list stays where it is while the cache lives.
    std::vector<sqlite3_stmt*>& IdleFor(const std::string& sql) { return idle_[sql]; }
    // Finalizes every idle statement: before its connection closes.
    void Clear();

private:
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
};

// The connection as one transaction sees it. Index 0 is the persistent store, 1 the volatile one.
struct Db {
    sqlite3* handle = nullptr;
    // Drawn when a store is created: a key handle from before a store was replaced (the runtime
    // folder emptied) names a key that no longer exists, even if the id is in use again.
    int64_t instance[2] = {0, 0};
    // A store this process cannot open or create (no file yet, no right to make it) reads as empty
    // and refuses writes.
    bool placeholder[2] = {false, false};
    // Where statements on this connection are kept between uses; none, and each is compiled anew.
    StatementCache* statements = nullptr;

    static const char* Schema(bool isVolatile) { return isVolatile ? "vol" : "main"; }
    void RequireWritable(bool isVolatile) const;
};

// The SQL with every "{S}" replaced by the store's schema name.
std::string InSchema(const char* sql, bool isVolatile);

class Statement {
public:
    Statement(const Db& db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value);
    Statement& BindBytes(int index, std::string_view bytes);
    Statement& BindText(int index, const std::string& text);
    // True while a row is ready; false when done.
    bool Step();
    int64_t Int(int column) const;
    std::string Bytes(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<sqlite3_stmt*>* idle_ = nullptr;  // where it goes back after use
};

// Runs fn inside a read (BEGIN) or write (BEGIN IMMEDIATE) transaction under the process's registry
// lock. Returns ERROR_SUCCESS, or the code of what fn or the store raised, with everything rolled
// back: ERROR_BUSY (170) when another writer holds the store beyond the busy time-out,
// ERROR_REGISTRY_CORRUPT (1015) for a damaged database, ERROR_DISK_FULL (112).
LSTATUS RunRead(const std::function<void(Db&)>& fn);
LSTATUS RunWrite(const std::function<void(Db&)>& fn);

}  // namespace hl::registry
