#pragma once

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>

#include "XLock.h"
#include "ZarniResult.h"

// One SQLite file held open on one connection for the life of the object.
// Every connection of the program is opened the same way: write-ahead log
// with full synchronisation, so that a process killed or a power cut in the
// middle of a write leaves a file that opens and holds every committed row.
class BasicDatabase {
public:
    // How long a statement waits for another connection's write to finish.
    static constexpr int kBusyTimeoutMs = 5000;

    // Holds the connection for one operation, so that a close on another
    // thread cannot pull it away mid-statement. db() is null when closed.
    class Guard {
    public:
        explicit Guard(const BasicDatabase& owner) : lock_(owner.lock_), db_(owner.db_) {}
        sqlite3* db() const { return db_; }

    private:
        std::lock_guard<XLock> lock_;
        sqlite3* db_;
    };

    BasicDatabase() = default;
    virtual ~BasicDatabase();
    BasicDatabase(const BasicDatabase&) = delete;
    BasicDatabase& operator=(const BasicDatabase&) = delete;

    // 0 (also when already open) or ZARNI_ERR_DB_CANNOT_OPEN. Creates a missing file.
    int OpenDatabase(const std::string& path);
    void CloseDataBase();
    // Logs when closed. Not to be called while holding a Guard.
    bool IsDBOpened() const;
    sqlite3* GetDB() const { return db_; }
    const std::string& GetPath() const { return path_; }
    const std::string& GetName() const { return name_; }

    // A connection set up as above; create = false refuses a missing file.
    // SQLITE_OK, or the failure with SQLite's message in error.
    static int OpenConnection(const std::string& path, bool create, sqlite3** db, std::string& error);
    // For SQL that carries no values: schema statements, pragmas,
    // transaction control. true on success, else SQLite's message in error.
    static bool ExecPlain(sqlite3* db, const char* sql, std::string& error);

private:
    mutable XLock lock_;
    std::string path_;
    std::string name_;
    sqlite3* db_ = nullptr;
    std::atomic<bool> opened_{false};
};
