#include "registry/store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <optional>

#include "hl/boot_id.h"
#include "hl/errno_map.h"
#include "hl/root.h"
#include "hl/token.h"
#include "registry/key_names.h"
#include "win32/errors.h"

namespace hl::registry {

namespace {

constexpr char kPersistentPath[] = "/var/lib/hearthline/registry.db";
constexpr char kVolatilePath[] = "/run/hearthline/volatile-registry.db";
constexpr int kBusyTimeoutMs = 5000;
constexpr int kSchemaVersion = 1;

// Which file a path names. The birth time tells a new file from a removed one whose inode number
// the file system has handed out again.
struct FileId {
    uint64_t dev = 0, ino = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && bornSeconds == o.bornSeconds && bornNanoseconds == o.bornNanoseconds;
    }
};

std::optional<FileId> IdOf(const std::string& path) {
    struct statx st;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
    FileId id;
    id.dev = (uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
    id.ino = st.stx_ino;
    if (st.stx_mask & STATX_BTIME) {
        id.bornSeconds = st.stx_btime.tv_sec;
        id.bornNanoseconds = st.stx_btime.tv_nsec;
    }
    return id;
}

// Only a missing file counts as absent: a folder the caller may not search is an access failure.
bool Absent(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

void MakeFolders(const std::string& filePath) {
    std::string dir = filePath.substr(0, filePath.rfind('/'));
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) == 0) chmod(part.c_str(), 0755);  // not narrowed by the umask
    }
}

// The statements of the process's one connection; emptied whenever the connection closes.
StatementCache& Compiled() {
    static auto* cache = new StatementCache;  // never destroyed, as the connection is not
    return *cache;
}

struct Connection : Db {
    Connection() { statements = &Compiled(); }
    bool attached = false;
    std::string paths[2];
    std::optional<FileId> ids[2];
    // The boot the attached volatile store was claimed for.
    std::string bootId;
};

std::mutex& Lock() {
    static auto* lock = new std::mutex;  // never destroyed: another library's exit code may still call in
    return *lock;
}

Connection& Current() {
    static auto* connection = new Connection;
    return *connection;
}

[[noreturn]] void ThrowSql(sqlite3* db, int rc) { throw SqlError{rc, db ? sqlite3_system_errno(db) : 0}; }

void Exec(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSql(db, sqlite3_extended_errcode(db));
}

int64_t QueryInt(const Db& db, const std::string& sql) {
    Statement s(db, sql);
    return s.Step() ? s.Int(0) : 0;
}

// Key names keep the caller's spelling in `name`; `fold` is what lookups and the sort order use.
// Values enumerate in rowid order (the order they were first set); sub-keys in `fold` order.
constexpr const char* kSchemaSql[] = {
    "CREATE TABLE {S}.keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " parent_volatile INTEGER NOT NULL, fold BLOB NOT NULL, name BLOB NOT NULL, class BLOB NOT NULL,"
    " last_write INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX {S}.keys_by_parent ON keys(parent, parent_volatile, fold)",
    "CREATE TABLE {S}.key_values(key INTEGER NOT NULL, fold BLOB NOT NULL, name BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold))",
    "CREATE TABLE {S}.meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    "INSERT INTO {S}.meta VALUES('instance', random())",
};

void CreateSchema(const Db& db, bool isVolatile) {
    for (const char* sql : kSchemaSql) Exec(db.handle, InSchema(sql, isVolatile).c_str());
    if (!isVolatile) {
        // The hive roots, and the keys every Windows machine has below HKLM, so that nothing made
        // later (a volatile key, say) decides what they are.
        struct Row {
            int64_t id, parent;
            std::u16string name;
        };
        const Row rows[] = {{kMachineHive, 0, u"HKEY_LOCAL_MACHINE"},
                            {kUsersHive, 0, u"HKEY_USERS"},
                            {3, kMachineHive, u"SOFTWARE"},
                            {4, 3, u"Classes"}};
        for (const Row& row : rows) {
            Statement s(db, "INSERT INTO main.keys VALUES(?1, ?2, 0, ?3, ?4, x'', 0)");
            s.Bind(1, row.id).Bind(2, row.parent).BindBytes(3, FoldName(row.name)).BindBytes(4, NameBytes(row.name));
            s.Step();
        }
    }
    Exec(db.handle, InSchema("PRAGMA {S}.user_version=1", isVolatile).c_str());
}

// Switching a new store to WAL needs it to itself for a moment; SQLite answers a process that
// meets another one doing so with "busy" at once, without its busy handler, so several agent
// processes starting together on a fresh machine wait here for each other instead of failing.
void SetWalMode(Connection& c, bool isVolatile) {
    const std::string pragma = InSchema("PRAGMA {S}.journal_mode=WAL", isVolatile);
    for (int waited = 0;; waited += 10) {
        try {
            Exec(c.handle, pragma.c_str());
            return;
        } catch (const SqlError& e) {
            const int primary = e.rc & 0xFF;
            if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) throw;
            sqlite3_sleep(10);
        }
    }
}

std::string BootOfVolatileStore(const Connection& c) {
    Statement s(c, "SELECT value FROM vol.meta WHERE name = 'boot'");
    return s.Step() ? s.Bytes(0) : std::string();
}

// A volatile store holds what this boot wrote. One written in another boot is emptied before use,
// as a reboot empties the tmpfs it normally lives on: the runtime folder of a relocated root is an
// ordinary folder that survives a reboot. Its new instance makes every older key handle stale. A
// store written before stores knew their boot is taken for this boot's. False when the store is
// another boot's and this process may not empty it: it then reads as empty.
bool ClaimForThisBoot(Connection& c) {
    c.bootId = BootId();
    if (BootOfVolatileStore(c) == c.bootId) return true;
    if (sqlite3_db_readonly(c.handle, "vol") != 0) return false;
    Exec(c.handle, "BEGIN IMMEDIATE");
    try {
        // Read again under the write lock: another process may have claimed it meanwhile.
        const std::string owner = BootOfVolatileStore(c);
        if (!owner.empty() && owner != c.bootId) {
            Exec(c.handle, "DELETE FROM vol.key_values");
            Exec(c.handle, "DELETE FROM vol.keys");
            Exec(c.handle, "UPDATE vol.meta SET value = random() WHERE name = 'instance'");
        }
        Statement claim(c, "INSERT OR REPLACE INTO vol.meta VALUES('boot', ?1)");
        claim.BindText(1, c.bootId);
        claim.Step();
        Exec(c.handle, "COMMIT");
    } catch (...) {
        sqlite3_exec(c.handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return true;
}

// Brings one store to the current schema. False when it has none and this process may not add it
// (a reader that came before the writer): the store then reads as empty.
bool PrepareStore(Connection& c, bool isVolatile) {
    const int i = isVolatile ? 1 : 0;
    if (c.placeholder[i]) {
        CreateSchema(c, isVolatile);
    } else {
        const bool writable = sqlite3_db_readonly(c.handle, Db::Schema(isVolatile)) == 0;
        if (writable) {
            SetWalMode(c, isVolatile);
            // Readers without write access to the folder need the -wal and -shm files to stay.
            int persist = 1;
            sqlite3_file_control(c.handle, Db::Schema(isVolatile), SQLITE_FCNTL_PERSIST_WAL, &persist);
            // As Windows flushes hives lazily: a crash of the process loses nothing, a power cut may
            // lose the last writes but never leaves a damaged store.
            Exec(c.handle, isVolatile ? "PRAGMA vol.synchronous=OFF" : "PRAGMA main.synchronous=NORMAL");
        }
        int64_t version = QueryInt(c, InSchema("PRAGMA {S}.user_version", isVolatile));
        if (version == 0) {
            if (!writable) return false;
            Exec(c.handle, "BEGIN IMMEDIATE");
            try {
                if (QueryInt(c, InSchema("PRAGMA {S}.user_version", isVolatile)) == 0) CreateSchema(c, isVolatile);
                Exec(c.handle, "COMMIT");
            } catch (...) {
                sqlite3_exec(c.handle, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else if (version != kSchemaVersion) {
            throw RegistryError{ERROR_REGISTRY_CORRUPT};
        }
    }
    if (isVolatile && !ClaimForThisBoot(c)) return false;
    c.instance[i] = QueryInt(c, InSchema("SELECT value FROM {S}.meta WHERE name = 'instance'", isVolatile));
    return true;
}

void CloseDatabase(Connection& c) {
    // A statement left unfinalized would keep the closed connection, and its files, open.
    Compiled().Clear();
    if (c.handle) sqlite3_close_v2(c.handle);
    c.handle = nullptr;
}

void CloseConnection(Connection& c) {
    CloseDatabase(c);
    c = Connection{};
}

// SQLite lays out a bulk of twenty page slots in each page cache (the store's, the volatile one's
// and temp's) at its first read, writing every slot in fresh memory: some thirty page faults of
// each process's first registry call, dear ones in a virtual machine, for stores of a dozen pages.
// Pages are then taken one at a time as they are read. SQLite accepts this only before it starts;
// should another part of the process have started it, its default stays.
void ConfigureSqlite() {
    static const int configured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    (void)configured;
}

void OpenMemory(Connection& c) {
    if (sqlite3_open_v2(":memory:", &c.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        ThrowSql(c.handle, SQLITE_NOMEM);
    c.placeholder[0] = true;
}

void OpenPersistent(Connection& c, const std::string& path) {
    ConfigureSqlite();
    const bool absent = Absent(path);
    if (absent) MakeFolders(path);
    int rc = sqlite3_open_v2(path.c_str(), &c.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        SqlError failure{rc, c.handle ? sqlite3_system_errno(c.handle) : 0};
        CloseConnection(c);
        if (!absent || !Absent(path)) throw failure;
        OpenMemory(c);
    } else if (absent) {
        chmod(path.c_str(), 0644);  // readable by every user, as the registry is
    }
    c.paths[0] = path;
    c.ids[0] = IdOf(path);
    sqlite3_extended_result_codes(c.handle, 1);
    sqlite3_busy_timeout(c.handle, kBusyTimeoutMs);
    // A store is never checkpointed or its -wal removed on close: the file at the path may by then be
    // another store than the one this connection opened.
    sqlite3_db_config(c.handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Files are opened only here, under the process's identity; no temporary file is made later.
    Exec(c.handle, "PRAGMA temp_store=MEMORY");
    // Every process that opens the store first reads the whole write-ahead log back: kept short, it
    // costs an agent's start little (a registration leaves a thousand pages in it otherwise).
    Exec(c.handle, "PRAGMA wal_autocheckpoint=64");
    if (!PrepareStore(c, false)) {
        CloseDatabase(c);
        OpenMemory(c);
        PrepareStore(c, false);
    }
}

void Attach(Connection& c, const std::string& path) {
    Statement attach(c, "ATTACH DATABASE ?1 AS vol");
    attach.BindText(1, path);
    attach.Step();
    c.attached = true;
}

void DetachVolatile(Connection& c) {
    if (c.attached) Exec(c.handle, "DETACH DATABASE vol");
    c.attached = false;
    c.placeholder[1] = false;
    c.instance[1] = 0;
}

void AttachVolatile(Connection& c, const std::string& path) {
    const bool absent = Absent(path);
    if (absent) MakeFolders(path);
    try {
        Attach(c, path);
        if (absent) chmod(path.c_str(), 0644);
    } catch (const SqlError&) {
        if (!absent || !Absent(path)) throw;
        Attach(c, ":memory:");
        c.placeholder[1] = true;
    }
    c.paths[1] = path;
    c.ids[1] = IdOf(path);
    if (!PrepareStore(c, true)) {
        DetachVolatile(c);
        Attach(c, ":memory:");
        c.placeholder[1] = true;
        PrepareStore(c, true);
    }
}

// A store is still the one at its path unless the root moved, the file was replaced or removed
// (the runtime folder emptied), the machine booted again (for the volatile store), or a store this
// process had to do without has since appeared.
bool StillCurrent(const Connection& c, int i, const std::string& path) {
    if (c.paths[i] != path) return false;
    if (i == 1 && c.bootId != BootId()) return false;
    if (c.placeholder[i]) return Absent(path);
    return c.ids[i] && IdOf(path) == c.ids[i];
}

Connection& Ensure() {
    Connection& c = Current();
    const std::string persistent = RootedPath(kPersistentPath);
    const std::string volatilePath = RootedPath(kVolatilePath);
    if (c.handle && !StillCurrent(c, 0, persistent)) CloseConnection(c);
    const bool reattach = !c.handle || !c.attached || !StillCurrent(c, 1, volatilePath);
    if (!reattach) return c;
    // The connection belongs to the process, not to the thread that happens to open it: a thread
    // that impersonates a user opens the files with the process's own identity, so the connection
    // can serve every thread. Which writes a thread may make is decided above the store.
    ProcessFileIdentity identity;
    try {
        if (!c.handle) OpenPersistent(c, persistent);
        DetachVolatile(c);
        AttachVolatile(c, volatilePath);
    } catch (...) {
        CloseConnection(c);
        throw;
    }
    return c;
}

// SQLite connections must not cross fork(): the child would share the parent's lock state without
// holding its locks. The connection is closed before any fork and reopened on next use.
void PrepareFork() {
    Lock().lock();
    CloseConnection(Current());
}
void AfterFork() { Lock().unlock(); }
const int g_forkHandlers = pthread_atfork(PrepareFork, AfterFork, AfterFork);

LSTATUS Run(bool write, const std::function<void(Db&)>& fn) {
    try {
        std::lock_guard<std::mutex> guard(Lock());
        Connection& c = Ensure();
        Statement(c, write ? "BEGIN IMMEDIATE" : "BEGIN").Step();
        try {
            fn(c);
            Statement(c, "COMMIT").Step();
        } catch (...) {
            sqlite3_exec(c.handle, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return ERROR_SUCCESS;
    } catch (const RegistryError& e) {
        return e.code;
    } catch (const SqlError& e) {
        return Win32FromSql(e.rc, e.sysErrno);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

}  // namespace

LSTATUS Win32FromSql(int rc, int sysErrno) {
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: {
        if (rc == SQLITE_IOERR_CORRUPTFS) return ERROR_REGISTRY_CORRUPT;
        LSTATUS code = Win32ErrorFromErrno(sysErrno);
        return code == ERROR_DISK_FULL || code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT
                   ? code
                   : ERROR_REGISTRY_IO_FAILED;
    }
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

std::string InSchema(const char* sql, bool isVolatile) {
    std::string out(sql);
    const std::string schema = Db::Schema(isVolatile);
    for (size_t at = out.find("{S}"); at != std::string::npos; at = out.find("{S}", at + schema.size()))
        out.replace(at, 3, schema);
    return out;
}

void Db::RequireWritable(bool isVolatile) const {
    if (placeholder[isVolatile ? 1 : 0]) throw RegistryError{ERROR_ACCESS_DENIED};
}

void StatementCache::Clear() {
    for (auto& [sql, idle] : idle_)
        for (sqlite3_stmt* stmt : idle) sqlite3_finalize(stmt);
    idle_.clear();
}

Statement::Statement(const Db& db, const std::string& sql) : db_(db.handle) {
    if (db.statements) {
        idle_ = &db.statements->IdleFor(sql);
        if (!idle_->empty()) {
            stmt_ = idle_->back();
            idle_->pop_back();
            return;
        }
    }
    const unsigned flags = idle_ ? SQLITE_PREPARE_PERSISTENT : 0;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), flags, &stmt_, nullptr);
    if (rc != SQLITE_OK) ThrowSql(db_, sqlite3_extended_errcode(db_));
}

Statement::~Statement() {
    if (!idle_ || !stmt_) {
        sqlite3_finalize(stmt_);
        return;
    }
    // Back to the cache as new: no row in progress, no values bound.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    try {
        idle_->push_back(stmt_);
    } catch (const std::bad_alloc&) {
        sqlite3_finalize(stmt_);
    }
}

Statement& Statement::Bind(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) ThrowSql(db_, sqlite3_extended_errcode(db_));
    return *this;
}

Statement& Statement::BindBytes(int index, std::string_view bytes) {
    // A zero-length blob, never NULL: an empty value is data too.
    if (sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        ThrowSql(db_, sqlite3_extended_errcode(db_));
    return *this;
}

Statement& Statement::BindText(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        ThrowSql(db_, sqlite3_extended_errcode(db_));
    return *this;
}

bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    ThrowSql(db_, rc);
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Bytes(int column) const {
    const void* p = sqlite3_column_blob(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

LSTATUS RunRead(const std::function<void(Db&)>& fn) { return Run(false, fn); }
LSTATUS RunWrite(const std::function<void(Db&)>& fn) { return Run(true, fn); }

}  // namespace hl::registry
