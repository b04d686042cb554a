#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BasicDatabase.h"

class ZarniCategory;
class ZarniCategoryManager;

// The automation store, module.db: categories, their members and triggers.
//
// Every value travels as a bound parameter. Every operation answers 0 once
// its statement ran, ZARNI_ERR_DB_NOT_OPEN without a file and
// ZARNI_ERR_DB_STATEMENT when a statement failed (logged with SQLite's
// message), so that callers keep in memory only what was stored. Steps of
// one operation run in one transaction: all or nothing.
//
// Each operation holds the connection for its own duration only; callers
// that test and then write (an id that must not exist yet) hold the
// automation lock of ZarniAutomation around both.
class ModuleDatabase : public BasicDatabase {
public:
    struct TriggerRow {
        uint32_t id = 0;
        bool enable = false;
        std::string name;
        std::vector<unsigned char> extend_data;
        // The trigger's JSON with its actions.
        std::string settings;
        std::string create_date;
    };
    struct MemberRow {
        std::string mac;
        std::string product_id;
    };

    // Opened at the database directory's module.db on first call, and
    // reopened by a later call when it was closed.
    static ModuleDatabase* GetInstance();
    static void FreeInstance();

    ModuleDatabase() = default;
    ~ModuleDatabase() override = default;

    int OpenModuleDatabase(const std::string& path);
    void CloseModuleDatabase() { CloseDataBase(); }

    // ZARNI_ERR_RECORD_EXISTS when the id is stored already.
    int InsertCategoryToDatabase(const ZarniCategory& category);
    int UpdateCategoryInDatabase(const ZarniCategory& category);
    // Its membership rows and its row.
    int DeleteCategoryFromDatabase(unsigned category_id);
    bool IsCategoryExist(unsigned category_id);
    // Clears the manager's list, then adds every stored category; a row
    // whose id is in the list already is skipped.
    int LoadCategoriesFromDatabase(ZarniCategoryManager& manager);

    // A row that exists already is not added twice.
    int AddSubDeviceToCategory(const std::string& product_id, const std::string& mac, unsigned category_id);
    int RemoveSubDeviceFromCategory(const std::string& product_id, const std::string& mac, unsigned category_id);
    int RemoveAllSubDeviceFromCategory(unsigned category_id);
    // Every category's row of that device.
    int RemoveSubDeviceFromAllCategories(const std::string& product_id, const std::string& mac);
    bool IsSubDeviceBelongToCategory(const std::string& product_id, const std::string& mac, unsigned category_id);
    int GetCategoryMembers(unsigned category_id, std::vector<MemberRow>& members);

    // ZARNI_ERR_RECORD_EXISTS when the id is stored already.
    int InsertTriggerToDatabase(const TriggerRow& row);
    // All of them, or none (ZARNI_ERR_RECORD_EXISTS when one id is stored).
    int InsertTriggersToDatabase(const std::vector<TriggerRow>& rows);
    int UpdateTriggerInDatabase(const TriggerRow& row) { return UpdateTriggersInDatabase({row}); }
    // All of them in one step, or none.
    int UpdateTriggersInDatabase(const std::vector<TriggerRow>& rows);
    int DeleteTriggerFromDatabase(uint32_t id);
    // ZARNI_ERR_NULL_MESSAGE for an empty list, without a statement.
    int DeleteBatchTriggerFromDatabase(const std::vector<uint32_t>& ids);
    bool IsTriggerExist(uint32_t id);
    int LoadTriggersFromDatabase(std::vector<TriggerRow>& rows);

private:
    bool RowExists(const char* sql, uint32_t id);
    int RunInTransaction(const char* operation, const std::function<bool(sqlite3*, std::string&)>& steps);
};
