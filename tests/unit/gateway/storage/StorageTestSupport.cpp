/*
 * Helpers shared by the storage tests. While a StorageEnvironment is alive, the global log goes to
 * an XLog whose second sink appends each line to a file-scope vector, and db.path points at the
 * environment's own temporary directory; the destructor unsets both. LogLines and LogContains read
 * that vector. TableNames and QueryText open an existing file read-write without creating it and
 * read back either the schema or one value.
 */
#include "StorageTestSupport.h"

#include <unistd.h>

#include "Property.h"

namespace {

// Cleared by each StorageEnvironment constructor, so lines logged in an earlier test are never
// matched.
std::vector<std::string> g_lines;

// The level argument is ignored, so every line that reaches the sink is kept.
void Capture(int, const char* line) { g_lines.emplace_back(line); }

} // namespace

StorageEnvironment::StorageEnvironment()
{
    g_lines.clear();
    // Debug level so messages of every level reach the capture.
    log_.SetLogLevel(XLOG_LEVEL_DEBUG);
    log_.SetDecorate(false);
    log_.SetSecondSink(Capture);
    g_log_instance_ = &log_;
    Property::GetInstance()->SetProperty("db.path", dir_.path());
}

StorageEnvironment::~StorageEnvironment()
{
    g_log_instance_ = nullptr;
    Property::GetInstance()->SetProperty("db.path", "");
}

const std::vector<std::string>& StorageEnvironment::LogLines() { return g_lines; }

bool StorageEnvironment::LogContains(const std::string& text)
{
    for (const auto& line : g_lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> TableNames(const std::string& path)
{
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file fails to open rather than being created, which
    // keeps later FileExists checks meaningful.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                           "ORDER BY name",
                           -1, &stmt, nullptr);
        // A failed prepare leaves stmt null, so the loop is skipped and the result is empty.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    // sqlite3_open_v2 can return a handle even when it fails, so close runs on both paths; closing
    // a null handle does nothing.
    sqlite3_close(db);
    return names;
}

std::string QueryText(const std::string& path, const std::string& sql)
{
    // Stays "<error>" only when the open or the prepare fails, or when the step returns an error
    // code.
    std::string result = "<error>";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                // A NULL column value gives "" rather than "<error>".
                result = text ? reinterpret_cast<const char*>(text) : "";
            } else if (rc == SQLITE_DONE) {
                result = "";
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}
