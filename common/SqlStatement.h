#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

// One prepared statement, finalised with the object. Values always travel as
// bound parameters (?1, ?2, ... in the SQL text), never as SQL text.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, const char* sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Parameters count from 1. A failed bind makes the next Step fail.
    SqlStatement& Bind(int index, const std::string& text);
    SqlStatement& Bind(int index, int value);
    SqlStatement& Bind(int index, int64_t value);
    SqlStatement& BindNull(int index);

    // SQLITE_ROW, SQLITE_DONE, or an SQLite error code.
    int Step();
    // Runs a statement that returns no rows; true when it completed.
    bool Execute() { return Step() == SQLITE_DONE; }
    void Reset();

    std::string ColumnText(int column) const;
    int ColumnInt(int column) const;
    int64_t ColumnInt64(int column) const;
    bool ColumnIsNull(int column) const;

    // SQLite's message for the last failure of this statement.
    std::string Error() const;

private:
    void NoteBind(int rc);

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int status_ = SQLITE_OK;
};
