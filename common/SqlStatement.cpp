/*
 * Wraps one sqlite3 prepared statement. status_ keeps the first failure of prepare or of any bind,
 * and Step returns that code without running while it stands, so a chain of Binds needs only one
 * check, at Step. Reset rewinds the statement and clears both the bindings and the stored status
 * for reuse.
 */
#include "SqlStatement.h"

SqlStatement::SqlStatement(sqlite3* db, const char* sql) : db_(db)
{
    if (!db_ || !sql) {
        // stmt_ stays null here, which sqlite3_finalize accepts as a no-op.
        status_ = SQLITE_MISUSE;
        return;
    }
    status_ = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
}

SqlStatement::~SqlStatement() { sqlite3_finalize(stmt_); }

void SqlStatement::NoteBind(int rc)
{
    // Only the first failure is kept; a later successful bind does not clear it.
    if (status_ == SQLITE_OK && rc != SQLITE_OK) {
        status_ = rc;
    }
}

SqlStatement& SqlStatement::Bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may be destroyed before Step.
    NoteBind(stmt_ ? sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT)
                   : SQLITE_MISUSE);
    return *this;
}

SqlStatement& SqlStatement::Bind(int index, int value)
{
    NoteBind(stmt_ ? sqlite3_bind_int(stmt_, index, value) : SQLITE_MISUSE);
    return *this;
}

SqlStatement& SqlStatement::Bind(int index, int64_t value)
{
    NoteBind(stmt_ ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_MISUSE);
    return *this;
}

SqlStatement& SqlStatement::BindNull(int index)
{
    NoteBind(stmt_ ? sqlite3_bind_null(stmt_, index) : SQLITE_MISUSE);
    return *this;
}

int SqlStatement::Step()
{
    if (status_ != SQLITE_OK) {
        return status_;
    }
    int rc = sqlite3_step(stmt_);
    // ROW and DONE leave status_ alone so stepping can continue; any other code sticks until
    // Reset.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        status_ = rc;
    }
    return rc;
}

void SqlStatement::Reset()
{
    if (!stmt_) {
        return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    status_ = SQLITE_OK;
}

std::string SqlStatement::ColumnText(int column) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    // SQL NULL comes back as empty text; ColumnIsNull tells it apart from a stored empty string.
    if (!text) {
        return std::string();
    }
    // The length comes from sqlite3_column_bytes, read after sqlite3_column_text, so embedded NUL
    // bytes are kept.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int SqlStatement::ColumnInt(int column) const { return sqlite3_column_int(stmt_, column); }

int64_t SqlStatement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

bool SqlStatement::ColumnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string SqlStatement::Error() const
{
    if (!db_) {
        return "no database connection";
    }
    // sqlite3_errmsg reports the connection's most recent error, which may come from another
    // statement on the same connection.
    return sqlite3_errmsg(db_);
}
