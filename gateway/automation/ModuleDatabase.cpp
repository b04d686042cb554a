/*
 * Keeps categories, category membership and triggers in one SQLite file behind a single
 * process-wide instance. Every write goes through RunInTransaction, which holds the connection
 * guard, opens an immediate transaction, runs the caller's statements and then commits or rolls
 * back. Reads hold the guard for one query and step its rows, then check for SQLITE_DONE to tell a
 * finished scan from a failed one. Extend data is stored as Base64 text. On load it is decoded,
 * and it is dropped when it does not decode or is longer than a category may hold. Inserts test
 * for the id before the transaction, in a separate hold of the connection.
 */
#include "ModuleDatabase.h"

#include <memory>
#include <mutex>

#include "DatabaseSchema.h"
#include "SqlStatement.h"
#include "XLog.h"
#include "ZarniBase64.h"
#include "ZarniCategory.h"
#include "ZarniCategoryManager.h"
#include "ZarniCore_Utils.h"

namespace {

// Serialises creating the instance, reopening it in GetInstance and closing it in FreeInstance.
std::mutex g_instance_mutex;
// The object is never reset, only closed. Pointers handed out earlier therefore stay valid, and a
// later GetInstance reopens this same object.
std::unique_ptr<ModuleDatabase> g_instance;

// Widens ids to 64 bits, so ids above INT32_MAX bind as positive values. For example, 0xFFFFFFFF
// binds as 4294967295, not as -1. Loading casts the 64-bit column back to uint32_t.
int64_t Id(uint32_t id) { return static_cast<int64_t>(id); }

// Zero length gives empty text without calling the encoder. The category update binds this result
// directly, so it stores empty text where the insert stores NULL. DecodeExtend treats both as no
// data.
std::string ExtendText(const unsigned char* bytes, uint16_t length)
{
    return length == 0 ? std::string() : ZarniBase64Encode(bytes, length);
}

// Copies the statement's message into the transaction's error string, which RunInTransaction logs.
// Returning false lets an && chain stop at the first failing statement.
bool Step(SqlStatement& statement, std::string& error)
{
    if (statement.Execute()) {
        return true;
    }
    error = statement.Error();
    return false;
}

// Bytes of a stored Base64 text; empty for none or text that is not Base64.
std::vector<unsigned char> DecodeExtend(const std::string& text)
{
    std::vector<unsigned char> bytes;
    // Clearing also discards bytes left over from a decode that failed partway. Text longer than
    // the category limit loads as no data rather than as truncated data.
    if (text.empty() || ZarniBase64Decode(text, bytes) != 0 || bytes.size() > ZarniCategory::kMaxExtendData) {
        bytes.clear();
    }
    return bytes;
}

} // namespace

ModuleDatabase* ModuleDatabase::GetInstance()
{
    // The open result is not checked. An instance whose open failed is still returned, and its
    // operations report ZARNI_ERR_DB_NOT_OPEN or false. The next GetInstance call tries to open it
    // again.
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    if (!g_instance) {
        g_instance = std::make_unique<ModuleDatabase>();
    }
    if (!g_instance->IsDBOpened()) {
        g_instance->OpenModuleDatabase(DatabaseSchema::FilePath(DatabaseSchema::kModule));
    }
    return g_instance.get();
}

void ModuleDatabase::FreeInstance()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    if (g_instance) {
        // Only the connection is closed here. Later calls through pointers kept by callers reach a
        // closed database until GetInstance opens it again.
        g_instance->CloseModuleDatabase();
    }
}

int ModuleDatabase::OpenModuleDatabase(const std::string& path) { return OpenDatabase(path); }

int ModuleDatabase::RunInTransaction(const char* operation, const std::function<bool(sqlite3*, std::string&)>& steps)
{
    // The guard is held from BEGIN to COMMIT, so no other operation's statements run inside this
    // transaction.
    Guard guard(*this);
    sqlite3* db = guard.db();
    if (!db) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    std::string error;
    // BEGIN IMMEDIATE takes SQLite's write lock at the start. The steps therefore cannot fail
    // later because another connection holds it.
    if (!ExecPlain(db, "BEGIN IMMEDIATE", error)) {
        XLOG_ERROR("%s SQL error: %s", operation, error.c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    // A false return undoes every earlier row of the batch. For example, if the third of five
    // trigger inserts fails, the first two are rolled back. The rollback's own error is ignored,
    // so the step's error is the one logged.
    if (!steps(db, error)) {
        std::string ignored;
        ExecPlain(db, "ROLLBACK", ignored);
        XLOG_ERROR("%s SQL error: %s", operation, error.c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    // A failed COMMIT is followed by a ROLLBACK, so the transaction is not left open on the shared
    // connection.
    if (!ExecPlain(db, "COMMIT", error)) {
        std::string ignored;
        ExecPlain(db, "ROLLBACK", ignored);
        XLOG_ERROR("%s SQL error: %s", operation, error.c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("%s done successfully", operation);
    return 0;
}

bool ModuleDatabase::RowExists(const char* sql, uint32_t id)
{
    // False covers three cases: no row, no open file, and a failing statement. Callers cannot tell
    // these apart.
    Guard guard(*this);
    if (!guard.db()) {
        return false;
    }
    SqlStatement query(guard.db(), sql);
    query.Bind(1, Id(id));
    return query.Step() == SQLITE_ROW;
}

// --- categories

int ModuleDatabase::InsertCategoryToDatabase(const ZarniCategory& category)
{
    // The extend pointer and length are captured by reference. This is sound because the lambda
    // runs inside RunInTransaction, before this function returns.
    if (!IsDBOpened()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    if (IsCategoryExist(category.GetCategoryID())) {
        return ZARNI_ERR_RECORD_EXISTS;
    }
    uint16_t length = 0;
    const unsigned char* extend = category.GetExtendData(length);
    XLOG_DEBUG("InsertCategoryDB ExtendData:%s", ZarniCore_Utils::GetBufHex(extend, length, false, false).c_str());
    return RunInTransaction("InsertCategoryToDatabase", [&](sqlite3* db, std::string& error) {
        SqlStatement insert(db, "INSERT INTO CATEGORY(id, parent_id, type, name, extend_data, createdate) "
                                "VALUES(?1, ?2, ?3, ?4, ?5, ?6);");
        insert.Bind(1, Id(category.GetCategoryID()))
            .Bind(2, Id(category.GetParentCategoryID()))
            .Bind(3, static_cast<int>(category.GetCategoryType()))
            .Bind(4, category.GetName());
        // A category without extend data is stored with NULL in that column.
        if (length == 0) {
            insert.BindNull(5);
        } else {
            insert.Bind(5, ExtendText(extend, length));
        }
        insert.Bind(6, category.GetCreateDate());
        return Step(insert, error);
    });
}

int ModuleDatabase::UpdateCategoryInDatabase(const ZarniCategory& category)
{
    // There is no existence check. An id that is not stored matches no row, and the call still
    // returns 0.
    uint16_t length = 0;
    const unsigned char* extend = category.GetExtendData(length);
    XLOG_DEBUG("UpdateCategoryDB ExtendData:%s", ZarniCore_Utils::GetBufHex(extend, length, false, false).c_str());
    return RunInTransaction("UpdateCategoryInDatabase", [&](sqlite3* db, std::string& error) {
        SqlStatement update(db, "UPDATE CATEGORY SET parent_id = ?1, type = ?2, name = ?3, extend_data = ?4 "
                                "WHERE id = ?5;");
        update.Bind(1, Id(category.GetParentCategoryID()))
            .Bind(2, static_cast<int>(category.GetCategoryType()))
            .Bind(3, category.GetName())
            .Bind(4, ExtendText(extend, length))
            .Bind(5, Id(category.GetCategoryID()));
        return Step(update, error);
    });
}

int ModuleDatabase::DeleteCategoryFromDatabase(unsigned category_id)
{
    return RunInTransaction("DeleteCategoryFromDatabase", [&](sqlite3* db, std::string& error) {
        SqlStatement members(db, "DELETE FROM CATEGORY_DEVICE WHERE category_id = ?1;");
        members.Bind(1, Id(category_id));
        SqlStatement row(db, "DELETE FROM CATEGORY WHERE id = ?1;");
        row.Bind(1, Id(category_id));
        // Membership rows go first, in the same transaction. If the category row then fails, the
        // membership delete is rolled back. If the membership delete fails, && skips the row
        // delete.
        return Step(members, error) && Step(row, error);
    });
}

bool ModuleDatabase::IsCategoryExist(unsigned category_id)
{
    return RowExists("SELECT 1 FROM CATEGORY WHERE id = ?1;", category_id);
}

int ModuleDatabase::LoadCategoriesFromDatabase(ZarniCategoryManager& manager)
{
    // The list is cleared before the database is checked. Without an open file the manager is left
    // empty and the call returns ZARNI_ERR_DB_NOT_OPEN.
    manager.ClearCategories();
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement query(guard.db(), "SELECT id, parent_id, type, name, extend_data, createdate FROM CATEGORY;");
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        // A row missing its id, parent or type is skipped, because AddCategory needs all three.
        if (query.ColumnIsNull(0) || query.ColumnIsNull(1) || query.ColumnIsNull(2)) {
            continue;
        }
        ZarniCategory* category = nullptr;
        // Arguments are passed as type, parent, id, which is column 2, then 1, then 0. A non-zero
        // result, such as an id already in the list, skips the row without failing the load.
        if (manager.AddCategory(static_cast<eGWCategoryType>(query.ColumnInt(2)),
                                static_cast<unsigned>(query.ColumnInt64(1)),
                                static_cast<unsigned>(query.ColumnInt64(0)), &category) != 0) {
            continue;
        }
        category->SetName(query.ColumnText(3));
        // Undecodable or oversized extend text loads the category without extend data instead of
        // aborting.
        std::vector<unsigned char> extend = DecodeExtend(query.ColumnText(4));
        if (!extend.empty()) {
            category->SetExtendData(extend.data(), static_cast<uint16_t>(extend.size()));
        }
        if (!query.ColumnIsNull(5)) {
            category->SetCreateDate(query.ColumnText(5));
        }
    }
    // Categories added before a step error stay in the manager, even though an error code is
    // returned.
    if (rc != SQLITE_DONE) {
        XLOG_ERROR("LoadCategoriesFromDatabase SQL error: %s", query.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_INFO("LoadCategoriesFromDatabase done successfully");
    return 0;
}

// --- membership

int ModuleDatabase::AddSubDeviceToCategory(const std::string& product_id, const std::string& mac, unsigned category_id)
{
    return RunInTransaction("AddSubDeviceToCategory", [&](sqlite3* db, std::string& error) {
        // The NOT EXISTS guard makes the add idempotent. Adding the same category, MAC and product
        // twice inserts nothing the second time and still returns 0. Numbered parameters reuse the
        // bound values in the subquery.
        SqlStatement insert(db, "INSERT INTO CATEGORY_DEVICE(category_id, device_mac, device_product_id) "
                                "SELECT ?1, ?2, ?3 WHERE NOT EXISTS (SELECT 1 FROM CATEGORY_DEVICE "
                                "WHERE category_id = ?1 AND device_mac = ?2 AND device_product_id = ?3);");
        insert.Bind(1, Id(category_id)).Bind(2, mac).Bind(3, product_id);
        return Step(insert, error);
    });
}

int ModuleDatabase::RemoveSubDeviceFromCategory(const std::string& product_id, const std::string& mac,
                                                unsigned category_id)
{
    return RunInTransaction("RemoveSubDeviceFromCategory", [&](sqlite3* db, std::string& error) {
        // Removing a membership that is not stored deletes nothing and returns 0.
        SqlStatement remove(db, "DELETE FROM CATEGORY_DEVICE WHERE category_id = ?1 AND device_mac = ?2 "
                                "AND device_product_id = ?3;");
        remove.Bind(1, Id(category_id)).Bind(2, mac).Bind(3, product_id);
        return Step(remove, error);
    });
}

int ModuleDatabase::RemoveAllSubDeviceFromCategory(unsigned category_id)
{
    return RunInTransaction("RemoveAllSubDeviceFromCategory", [&](sqlite3* db, std::string& error) {
        SqlStatement remove(db, "DELETE FROM CATEGORY_DEVICE WHERE category_id = ?1;");
        remove.Bind(1, Id(category_id));
        return Step(remove, error);
    });
}

int ModuleDatabase::RemoveSubDeviceFromAllCategories(const std::string& product_id, const std::string& mac)
{
    return RunInTransaction("RemoveSubDeviceFromAllCategories", [&](sqlite3* db, std::string& error) {
        // Matches on MAC and product only, so the device's row in every category is deleted.
        SqlStatement remove(db, "DELETE FROM CATEGORY_DEVICE WHERE device_mac = ?1 AND device_product_id = ?2;");
        remove.Bind(1, mac).Bind(2, product_id);
        return Step(remove, error);
    });
}

bool ModuleDatabase::IsSubDeviceBelongToCategory(const std::string& product_id, const std::string& mac,
                                                 unsigned category_id)
{
    Guard guard(*this);
    if (!guard.db()) {
        return false;
    }
    // Answers false both when there is no open file and when the membership is missing.
    SqlStatement query(guard.db(), "SELECT 1 FROM CATEGORY_DEVICE WHERE category_id = ?1 AND device_mac = ?2 "
                                   "AND device_product_id = ?3;");
    query.Bind(1, Id(category_id)).Bind(2, mac).Bind(3, product_id);
    return query.Step() == SQLITE_ROW;
}

int ModuleDatabase::GetCategoryMembers(unsigned category_id, std::vector<MemberRow>& members)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // Rows come back ordered by the table's id column. The results are appended to members, which
    // is not cleared first. On a step error, the rows read so far stay appended.
    SqlStatement query(guard.db(), "SELECT device_mac, device_product_id FROM CATEGORY_DEVICE "
                                   "WHERE category_id = ?1 ORDER BY id;");
    query.Bind(1, Id(category_id));
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        members.push_back({query.ColumnText(0), query.ColumnText(1)});
    }
    if (rc != SQLITE_DONE) {
        XLOG_ERROR("GetCategoryMembers SQL error: %s", query.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    return 0;
}

// --- triggers

int ModuleDatabase::InsertTriggerToDatabase(const TriggerRow& row) { return InsertTriggersToDatabase({row}); }

int ModuleDatabase::InsertTriggersToDatabase(const std::vector<TriggerRow>& rows)
{
    if (!IsDBOpened()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // Every id is checked before anything is written. One id that is already stored refuses the
    // whole batch, with nothing inserted.
    for (const TriggerRow& row : rows) {
        if (IsTriggerExist(row.id)) {
            return ZARNI_ERR_RECORD_EXISTS;
        }
        XLOG_DEBUG(
            "InsertTriggerDB ExtendData:%s",
            ZarniCore_Utils::GetBufHex(row.extend_data.data(), static_cast<int>(row.extend_data.size()), false, false)
                .c_str());
    }
    return RunInTransaction("InsertTriggerToDatabase", [&](sqlite3* db, std::string& error) {
        SqlStatement insert(db, "INSERT INTO TRIGGER(id, enable, name, extend_data, settings, createdate) "
                                "VALUES(?1, ?2, ?3, ?4, ?5, ?6);");
        for (const TriggerRow& row : rows) {
            // Reset lets the one prepared statement be rebound and stepped again for each row.
            insert.Reset();
            insert.Bind(1, Id(row.id)).Bind(2, row.enable ? 1 : 0).Bind(3, row.name);
            // Empty extend data is stored as NULL here. The update path stores it as empty text.
            if (row.extend_data.empty()) {
                insert.BindNull(4);
            } else {
                insert.Bind(4, ZarniBase64Encode(row.extend_data.data(), row.extend_data.size()));
            }
            insert.Bind(5, row.settings).Bind(6, row.create_date);
            if (!Step(insert, error)) {
                return false;
            }
        }
        return true;
    });
}

int ModuleDatabase::UpdateTriggersInDatabase(const std::vector<TriggerRow>& rows)
{
    // An id that is not stored updates no row and does not fail the batch.
    return RunInTransaction("UpdateTriggerInDatabase", [&](sqlite3* db, std::string& error) {
        SqlStatement update(db, "UPDATE TRIGGER SET enable = ?1, name = ?2, settings = ?3, extend_data = ?4 "
                                "WHERE id = ?5;");
        for (const TriggerRow& row : rows) {
            update.Reset();
            update.Bind(1, row.enable ? 1 : 0)
                .Bind(2, row.name)
                .Bind(3, row.settings)
                .Bind(4, row.extend_data.empty() ? std::string()
                                                 : ZarniBase64Encode(row.extend_data.data(), row.extend_data.size()))
                .Bind(5, Id(row.id));
            if (!Step(update, error)) {
                return false;
            }
        }
        return true;
    });
}

int ModuleDatabase::DeleteTriggerFromDatabase(uint32_t id)
{
    return RunInTransaction("DeleteTriggerFromDatabase", [&](sqlite3* db, std::string& error) {
        SqlStatement remove(db, "DELETE FROM TRIGGER WHERE id = ?1;");
        remove.Bind(1, Id(id));
        return Step(remove, error);
    });
}

int ModuleDatabase::DeleteBatchTriggerFromDatabase(const std::vector<uint32_t>& ids)
{
    // An empty list returns before any transaction or statement.
    if (ids.empty()) {
        return ZARNI_ERR_NULL_MESSAGE;
    }
    return RunInTransaction("DeleteBatchTriggerFromDatabase", [&](sqlite3* db, std::string& error) {
        SqlStatement remove(db, "DELETE FROM TRIGGER WHERE id = ?1;");
        for (uint32_t id : ids) {
            remove.Reset();
            remove.Bind(1, Id(id));
            if (!Step(remove, error)) {
                return false;
            }
        }
        return true;
    });
}

bool ModuleDatabase::IsTriggerExist(uint32_t id) { return RowExists("SELECT 1 FROM TRIGGER WHERE id = ?1;", id); }

int ModuleDatabase::LoadTriggersFromDatabase(std::vector<TriggerRow>& rows)
{
    // Loaded rows are appended to rows, which is not cleared first.
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement query(guard.db(), "SELECT id, enable, name, extend_data, settings, createdate FROM TRIGGER;");
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        // Rows without an id are skipped.
        if (query.ColumnIsNull(0)) {
            continue;
        }
        TriggerRow row;
        row.id = static_cast<uint32_t>(query.ColumnInt64(0));
        // Only a stored value of exactly 1 counts as enabled. NULL and every other number read as
        // disabled.
        row.enable = !query.ColumnIsNull(1) && query.ColumnInt64(1) == 1;
        row.name = query.ColumnText(2);
        row.extend_data = DecodeExtend(query.ColumnText(3));
        row.settings = query.ColumnText(4);
        row.create_date = query.ColumnText(5);
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        XLOG_ERROR("LoadTriggersFromDatabase SQL error: %s", query.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_INFO("%s done successfully, Got %d triggers", "LoadTriggersFromDatabase", static_cast<int>(rows.size()));
    return 0;
}
