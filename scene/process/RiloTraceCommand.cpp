/*
 * Prints the newest rows of the RUNS table, one line per run. Each line gives the formatted fire
 * time, the cause, the scene id, held or not-held, and the stored actions text. The database is
 * opened read-only.
 */
#include "RiloTraceCommand.h"

#include <sqlite3.h>

#include <vector>

#include "RiloNextCommand.h"

int RiloTraceCommand::Run(const std::string& scene_id, const std::string& db_file, FILE* out)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fprintf(out, "%s: %s\n", db_file.c_str(), db ? sqlite3_errmsg(db) : "cannot open");
        // sqlite3_close is still called after a failed open, because SQLite may have allocated a
        // handle that reports the error, and closing a null handle does nothing.
        sqlite3_close(db);
        return 2;
    }
    // The inner query picks the newest kShown rows by seq, from every scene when ?1 is empty. The
    // outer query sorts those rows oldest first. ?1 is bound once and serves both tests.
    const char* sql = "SELECT fire_time, cause, scene_id, conditions, actions FROM "
                      "(SELECT * FROM RUNS WHERE ?1 = '' OR scene_id = ?1 ORDER BY seq DESC LIMIT ?2) ORDER BY seq";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        fprintf(out, "%s: no run trace (%s)\n", db_file.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return 2;
    }
    sqlite3_bind_text(statement, 1, scene_id.c_str(), static_cast<int>(scene_id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 2, kShown);
    auto text = [&](int column) {
        const unsigned char* value = sqlite3_column_text(statement, column);
        return std::string(value ? reinterpret_cast<const char*>(value) : "");
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // fire_time is stored in milliseconds. Integer division drops the fraction, so 5999 prints
        // as second 5.
        time_t fired = static_cast<time_t>(sqlite3_column_int64(statement, 0) / 1000);
        fprintf(out, "%s %s %s %s %s\n", RiloNextCommand::Format(fired).c_str(), text(1).c_str(), text(2).c_str(),
                sqlite3_column_int(statement, 3) ? "held" : "not-held", text(4).c_str());
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return 0;
}
