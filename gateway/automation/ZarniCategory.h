#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kinds an app may give a category; what each means is the apps' business.
enum eGWCategoryType : int {
    E_GW_CATEGORY_TYPE_0 = 0,
    E_GW_CATEGORY_TYPE_1 = 1,
    E_GW_CATEGORY_TYPE_2 = 2,
    E_GW_CATEGORY_TYPE_3 = 3,
};

// A user-defined group of sub-devices (a room, a floor): a numbered, named
// record in a tree of categories. Members are not held here; they live in
// the automation store.
//
// No lock of its own: the automation lock of ZarniAutomation guards every
// category.
class ZarniCategory {
public:
    // The extend data length travels in a 16-bit field.
    static constexpr int kMaxExtendData = 65535;

    ZarniCategory(eGWCategoryType type, unsigned parent_id, unsigned id, std::string create_date);
    virtual ~ZarniCategory() = default;

    eGWCategoryType GetCategoryType() const { return type_; }
    unsigned GetCategoryID() const { return id_; }
    unsigned GetParentCategoryID() const { return parent_id_; }
    void SetParentCategoryID(unsigned parent_id) { parent_id_ = parent_id; }

    void SetName(const std::string& name) { name_ = name; }
    const std::string& GetName() const { return name_; }
    uint16_t GetNameLen() const { return static_cast<uint16_t>(name_.size()); }

    const std::string& GetCreateDate() const { return create_date_; }
    void SetCreateDate(const std::string& date) { create_date_ = date; }

    // A length of 0 leaves the category without extend data.
    void SetExtendData(const unsigned char* bytes, uint16_t length);
    // Null with length 0 when there is none.
    const unsigned char* GetExtendData(uint16_t& length) const;

private:
    std::string name_;
    std::string create_date_;
    std::vector<unsigned char> extend_data_;
    eGWCategoryType type_;
    unsigned parent_id_;
    unsigned id_;
};
