/*
 * Opens and closes one SQLite connection per object. OpenConnection sets up every connection, and
 * both OpenDatabase and other callers use it. lock_ serialises open, close and any Guard, so a
 * statement run under a Guard finishes before CloseDataBase can release the handle. opened_ lets
 * IsDBOpened answer without taking the lock.
 */
#include "BasicDatabase.h"

#include "XLog.h"

BasicDatabase::~BasicDatabase() { CloseDataBase(); }

int BasicDatabase::OpenConnection(const std::string& path, bool create, sqlite3** db, std::string& error)
{
    *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* connection = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &connection, flags, nullptr);
    if (rc != SQLITE_OK) {
        // When the open fails after a handle was allocated, that handle's own message is more
        // specific than the generic text for the code, and the handle still has to be closed.
        error = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
        sqlite3_close(connection);
        return rc;
    }
    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    // The journal mode reads the file header, so this is also where a file
    // that is not a database shows.
    if (!ExecPlain(connection, "PRAGMA journal_mode=WAL", error) ||
        !ExecPlain(connection, "PRAGMA synchronous=FULL", error)) {
        rc = sqlite3_errcode(connection);
        sqlite3_close(connection);
        // Forces a non-OK result even if the connection's last error code reads SQLITE_OK, so a
        // caller never sees success together with a closed handle.
        return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    }
    *db = connection;
    return SQLITE_OK;
}

bool BasicDatabase::ExecPlain(sqlite3* db, const char* sql, std::string& error)
{
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) {
        return true;
    }
    error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return false;
}

int BasicDatabase::OpenDatabase(const std::string& path)
{
    std::lock_guard<XLock> guard(lock_);
    if (db_) {
        return 0;
    }
    std::string error;
    if (OpenConnection(path, true, &db_, error) != SQLITE_OK) {
        XLOG_ERROR("Can't open database: %s", error.c_str());
        return ZARNI_ERR_DB_CANNOT_OPEN;
    }
    path_ = path;
    size_t slash = path.rfind('/');
    // The name is used only in log lines: "/data/gw/events.db" gives "events.db", and a path with
    // no slash is kept whole.
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    opened_ = true;
    XLOG_INFO("Opened database \"%s\" successfully", name_.c_str());
    return 0;
}

void BasicDatabase::CloseDataBase()
{
    std::lock_guard<XLock> guard(lock_);
    if (!db_) {
        return;
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
    opened_ = false;
}

bool BasicDatabase::IsDBOpened() const
{
    if (opened_) {
        return true;
    }
    std::lock_guard<XLock> guard(lock_);
    XLOG_WARN("Database %s not opened", name_.c_str());
    return false;
}
