/*
 * Keeps the categories as owned objects searched linearly, hands out raw pointers into them and
 * bridges each category to the store. New ids are drawn at random and retried until unused and
 * unreserved. Records for apps are written and measured from the same field layout, where children
 * are found by scanning every category's parent id. Store calls answer ZARNI_ERR_DB_NOT_OPEN when
 * no store is set.
 */
#include "ZarniCategoryManager.h"

#include <algorithm>

#include "AutomationCodec.h"
#include "ModuleDatabase.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniRandom.h"
#include "ZarniResult.h"

namespace {
constexpr int kNotExists = 4;
} // namespace

ZarniCategoryManager::ZarniCategoryManager(ModuleDatabase* store, AutomationClock clock)
    : store_(store), clock_(std::move(clock))
{
}

ZarniCategoryManager::~ZarniCategoryManager() = default;

// Returns the first category with the id. out, when given, stays valid until that category is
// deleted or the list cleared.
bool ZarniCategoryManager::FindCategoryByID(unsigned id, ZarniCategory** out) const
{
    for (const auto& category : categories_) {
        if (category->GetCategoryID() == id) {
            if (out) {
                *out = category.get();
            }
            return true;
        }
    }
    return false;
}

// A match needs name, parent and type all equal, so one name may recur under another parent or
// type.
bool ZarniCategoryManager::FindCategoryByName(const std::string& name, unsigned parent_id, int type,
                                              ZarniCategory** out) const
{
    for (const auto& category : categories_) {
        if (category->GetName() == name && category->GetParentCategoryID() == parent_id &&
            category->GetCategoryType() == type) {
            if (out) {
                *out = category.get();
            }
            return true;
        }
    }
    return false;
}

bool ZarniCategoryManager::IsReservedId(unsigned id)
{
    // Reserved ids are 0, the list-all id 0xFFFFFFFF and the preset ids 1 to 10.
    return id == 0 || id == kAllCategories || (id >= kFirstPresetId && id <= kLastPresetId);
}

int ZarniCategoryManager::NewCategory(eGWCategoryType type, unsigned parent_id, ZarniCategory** out)
{
    unsigned id = 0;
    // Redraws until the id is neither reserved nor taken.
    do {
        id = ZarniRandom::GetRandomUINT32();
    } while (IsReservedId(id) || FindCategoryByID(id, nullptr));
    categories_.push_back(std::make_unique<ZarniCategory>(type, parent_id, id, clock_.NowText()));
    if (out) {
        *out = categories_.back().get();
    }
    XLOG_INFO("ZarniCategoryManager::NewCategory %u with parent_id %u", id, parent_id);
    return 0;
}

int ZarniCategoryManager::AddCategory(eGWCategoryType type, unsigned parent_id, unsigned id, ZarniCategory** out)
{
    // Unlike NewCategory, there is no reserved-id check, so the preset ids 1 to 10 can be added by
    // id.
    if (FindCategoryByID(id, nullptr)) {
        return ZARNI_ERR_RECORD_EXISTS;
    }
    categories_.push_back(std::make_unique<ZarniCategory>(type, parent_id, id, clock_.NowText()));
    if (out) {
        *out = categories_.back().get();
    }
    XLOG_INFO("ZarniCategoryManager::AddCategory %u with parent_id %u", id, parent_id);
    return 0;
}

// Only the first category with the id is removed; its children keep it as their parent id.
int ZarniCategoryManager::DelCategoryByCategoryID(unsigned id)
{
    auto it = std::find_if(categories_.begin(), categories_.end(),
                           [id](const auto& category) { return category->GetCategoryID() == id; });
    if (it == categories_.end()) {
        XLOG_INFO("ZarniCategoryManager::DelCategoryByCategoryID %u not exists", id);
        return kNotExists;
    }
    categories_.erase(it);
    XLOG_INFO("ZarniCategoryManager::DelCategoryByCategoryID %u succeed", id);
    return 0;
}

void ZarniCategoryManager::ClearCategories() { categories_.clear(); }

void ZarniCategoryManager::GetCategoryIDs(std::vector<unsigned>& ids) const
{
    // Appends to ids without clearing it.
    for (const auto& category : categories_) {
        ids.push_back(category->GetCategoryID());
    }
}

void ZarniCategoryManager::GetCategoryIDsByParentID(unsigned parent_id, std::vector<unsigned>& ids) const
{
    for (const auto& category : categories_) {
        if (category->GetParentCategoryID() == parent_id) {
            ids.push_back(category->GetCategoryID());
        }
    }
}

size_t ZarniCategoryManager::CategoryRecordLength(const ZarniCategory& category) const
{
    std::vector<unsigned> children;
    GetCategoryIDsByParentID(category.GetCategoryID(), children);
    uint16_t extend_length = 0;
    category.GetExtendData(extend_length);
    return CategoryRecordLength(category.GetName().size(), children.size(), extend_length);
}

size_t ZarniCategoryManager::CategoryRecordLength(size_t name_length, size_t children, size_t extend_length)
{
    // Must match WriteCategoryRecord field for field: id 4, type 1, name length 2 plus the name,
    // parent 4, child count 2, 4 per child, extend length 2 plus the extend data. A 6-byte name, 3
    // children and no extend data give 4 + 1 + 2 + 6 + 4 + 2 + 12 + 2 + 0 = 33.
    return 4 + 1 + 2 + name_length + 4 + 2 + 4 * children + 2 + extend_length;
}

int ZarniCategoryManager::WriteCategoryRecord(const ZarniCategory& category, XByteBuf& out) const
{
    std::vector<unsigned> children;
    // Children are found by scanning the whole list, so this record changes whenever a child is
    // added, moved or deleted.
    GetCategoryIDsByParentID(category.GetCategoryID(), children);
    uint16_t extend_length = 0;
    const unsigned char* extend = category.GetExtendData(extend_length);
    int rc = out.WriteUInt32(category.GetCategoryID());
    rc |= out.WriteByte(static_cast<uint8_t>(category.GetCategoryType()));
    rc |= out.WriteUTF(category.GetName());
    rc |= out.WriteUInt32(category.GetParentCategoryID());
    rc |= out.WriteInt16(static_cast<int16_t>(children.size()));
    for (unsigned child : children) {
        rc |= out.WriteUInt32(child);
    }
    rc |= out.WriteInt16(static_cast<int16_t>(extend_length));
    if (extend_length > 0) {
        rc |= AutomationCodec::WriteBytes(out, extend, extend_length);
    }
    // Each write's result is OR-ed into rc, so any failure gives -1, with the remaining writes
    // still attempted.
    return rc == 0 ? 0 : -1;
}

int ZarniCategoryManager::InsertCategoryToDatabase(const ZarniCategory& category)
{
    return store_ ? store_->InsertCategoryToDatabase(category) : ZARNI_ERR_DB_NOT_OPEN;
}

int ZarniCategoryManager::UpdateCategoryInDatabase(const ZarniCategory& category)
{
    return store_ ? store_->UpdateCategoryInDatabase(category) : ZARNI_ERR_DB_NOT_OPEN;
}

int ZarniCategoryManager::DeleteCategoryFromDatabase(const ZarniCategory& category)
{
    if (!store_) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    return store_->DeleteCategoryFromDatabase(category.GetCategoryID());
}

int ZarniCategoryManager::LoadCategoriesFromDatabase()
{
    return store_ ? store_->LoadCategoriesFromDatabase(*this) : ZARNI_ERR_DB_NOT_OPEN;
}

int ZarniCategoryManager::SaveCategoriestoDatabase()
{
    if (!store_) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // Each category is rewritten with an update, and the per-row results do not change the 0
    // returned.
    for (const auto& category : categories_) {
        store_->UpdateCategoryInDatabase(*category);
    }
    return 0;
}
