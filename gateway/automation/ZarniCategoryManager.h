#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AutomationClock.h"
#include "ZarniCategory.h"

class ModuleDatabase;
class XByteBuf;

// The categories in memory, in load order then creation order, and their
// bridges to the automation store.
//
// No lock of its own: every call is made under the automation lock of
// ZarniAutomation, which also covers the store's check-then-write steps.
class ZarniCategoryManager {
public:
    // Ids of the categories that the settings preset; apps cannot delete them.
    static constexpr unsigned kFirstPresetId = 1;
    static constexpr unsigned kLastPresetId = 10;
    // A list request's "every category" id; never given to a category.
    static constexpr unsigned kAllCategories = 0xFFFFFFFFu;

    explicit ZarniCategoryManager(ModuleDatabase* store = nullptr, AutomationClock clock = AutomationClock());
    virtual ~ZarniCategoryManager();
    ZarniCategoryManager(const ZarniCategoryManager&) = delete;
    ZarniCategoryManager& operator=(const ZarniCategoryManager&) = delete;

    void SetStore(ModuleDatabase* store) { store_ = store; }
    const AutomationClock& Clock() const { return clock_; }

    bool FindCategoryByID(unsigned id, ZarniCategory** out) const;
    bool FindCategoryByName(const std::string& name, unsigned parent_id, int type, ZarniCategory** out) const;
    // A new category under a random id that no category has (nor 0, the
    // presets' ids or the list request's "all"). 0.
    int NewCategory(eGWCategoryType type, unsigned parent_id, ZarniCategory** out);
    // 0, or ZARNI_ERR_RECORD_EXISTS when the id is taken.
    int AddCategory(eGWCategoryType type, unsigned parent_id, unsigned id, ZarniCategory** out);
    // 0, or 4 when the id is not in the list. The store is not touched.
    int DelCategoryByCategoryID(unsigned id);
    void ClearCategories();
    size_t GetCategoryCount() const { return categories_.size(); }

    void GetCategoryIDs(std::vector<unsigned>& ids) const;
    void GetCategoryAllIDs(std::vector<unsigned>& ids) const { GetCategoryIDs(ids); }
    void GetCategoryIDsByParentID(unsigned parent_id, std::vector<unsigned>& ids) const;

    // The category record apps receive: id, type, name, parent, the direct
    // children's ids and the extend data. -1 when the buffer cannot grow.
    int WriteCategoryRecord(const ZarniCategory& category, XByteBuf& out) const;
    // The record's length, without writing it.
    size_t CategoryRecordLength(const ZarniCategory& category) const;
    static size_t CategoryRecordLength(size_t name_length, size_t children, size_t extend_length);

    // ZARNI_ERR_DB_NOT_OPEN without a store, else the store's result.
    int InsertCategoryToDatabase(const ZarniCategory& category);
    int UpdateCategoryInDatabase(const ZarniCategory& category);
    // The category's membership rows first, then its row.
    int DeleteCategoryFromDatabase(const ZarniCategory& category);
    int LoadCategoriesFromDatabase();
    int SaveCategoriestoDatabase();

private:
    static bool IsReservedId(unsigned id);

    ModuleDatabase* store_;
    AutomationClock clock_;
    std::vector<std::unique_ptr<ZarniCategory>> categories_;
};
