/*
 * Holds one category's fields. Extend data is copied in and handed out as a pointer into the
 * category's own storage, valid until the next set.
 */
#include "ZarniCategory.h"

ZarniCategory::ZarniCategory(eGWCategoryType type, unsigned parent_id, unsigned id, std::string create_date)
    : create_date_(std::move(create_date)), type_(type), parent_id_(parent_id), id_(id)
{
}

void ZarniCategory::SetExtendData(const unsigned char* bytes, uint16_t length)
{
    if (!bytes || length == 0) {
        extend_data_.clear();
        return;
    }
    extend_data_.assign(bytes, bytes + length);
}

const unsigned char* ZarniCategory::GetExtendData(uint16_t& length) const
{
    length = static_cast<uint16_t>(extend_data_.size());
    return extend_data_.empty() ? nullptr : extend_data_.data();
}
