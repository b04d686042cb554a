/*
 * Checks the layout of the category manager's binary record, its refusal of a taken id and its
 * report of an unknown one on delete, how it draws new ids and creation dates, and what
 * FindCategoryByName needs to match. Record both writes the record and checks that
 * CategoryRecordLength predicts its size, so every layout case also tests the length.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CapturedLog.h"
#include "HexBytes.h"
#include "XByteBuf.h"
#include "ZarniCategoryManager.h"
#include "ZarniResult.h"

namespace {

// Looks the category up, writes its record, compares the written length with CategoryRecordLength,
// and returns the bytes as hex.
std::string Record(const ZarniCategoryManager& manager, unsigned id)
{
    ZarniCategory* category = nullptr;
    EXPECT_TRUE(manager.FindCategoryByID(id, &category));
    XByteBuf out;
    EXPECT_EQ(0, manager.WriteCategoryRecord(*category, out));
    EXPECT_EQ(static_cast<size_t>(out.BufferLen()), manager.CategoryRecordLength(*category));
    return Hex(out.BufferPtr(), out.BufferLen());
}

TEST(ZarniCategoryManagerTest, RecordListsDirectChildrenInListOrderButNoGrandchildren)
{
    ZarniCategoryManager manager;
    ZarniCategory* top = nullptr;
    // 0x11 sits at the top level under parent 0, with children 0x22 and 0x21 and the grandchild
    // 0x33 under 0x22.
    ASSERT_EQ(0, manager.AddCategory(E_GW_CATEGORY_TYPE_1, 0, 0x11, &top));
    top->SetName("Hall");
    const unsigned char extend[] = {0xAB, 0xCD};
    top->SetExtendData(extend, 2);
    ASSERT_EQ(0, manager.AddCategory(E_GW_CATEGORY_TYPE_0, 0x11, 0x22, nullptr));
    ASSERT_EQ(0, manager.AddCategory(E_GW_CATEGORY_TYPE_0, 0x22, 0x33, nullptr));
    ASSERT_EQ(0, manager.AddCategory(E_GW_CATEGORY_TYPE_0, 0x11, 0x21, nullptr));

    // The fields in order: id 00000011, type 01, name length 0004 with the name bytes, parent
    // 00000000, child count 0002, then 0x22 and 0x21 in the order they were added, without 0x33,
    // then extend length 0002 and its bytes.
    EXPECT_EQ("00000011"
              "01"
              "000448616c6c"
              "00000000"
              "0002"
              "00000022"
              "00000021"
              "0002abcd",
              Record(manager, 0x11));
    // No name, no children, no extend data.
    EXPECT_EQ("00000021"
              "00"
              "0000"
              "00000011"
              "0000"
              "0000",
              Record(manager, 0x21));
}

TEST(ZarniCategoryManagerTest, EmptyExtendDataMeansNoneAndAZeroLengthInTheRecord)
{
    ZarniCategoryManager manager;
    ZarniCategory* category = nullptr;
    ASSERT_EQ(0, manager.AddCategory(E_GW_CATEGORY_TYPE_3, 0, 5, &category));
    const unsigned char extend[] = {1};
    category->SetExtendData(extend, 1);
    // Setting a length of 0 after one byte clears the extend data, so the getter returns null with
    // length 0 and the record ends in a zero length.
    category->SetExtendData(extend, 0);
    uint16_t length = 9;
    EXPECT_EQ(nullptr, category->GetExtendData(length));
    EXPECT_EQ(0, length);
    EXPECT_EQ("00000005"
              "03"
              "0000"
              "00000000"
              "0000"
              "0000",
              Record(manager, 5));
}

TEST(ZarniCategoryManagerTest, AddRefusesATakenIdAndDeleteTellsAnUnknownOne)
{
    CapturedLog::Clear();
    ZarniCategoryManager manager;
    ASSERT_EQ(0, manager.AddCategory(E_GW_CATEGORY_TYPE_0, 0, 77, nullptr));
    EXPECT_EQ(ZARNI_ERR_RECORD_EXISTS, manager.AddCategory(E_GW_CATEGORY_TYPE_1, 0, 77, nullptr));
    EXPECT_EQ(1u, manager.GetCategoryCount());
    // 4 is the code returned for an id that is not there, and the log line names the method and
    // the id.
    EXPECT_EQ(4, manager.DelCategoryByCategoryID(78));
    EXPECT_TRUE(CapturedLog::AnyContains("ZarniCategoryManager::DelCategoryByCategoryID 78 not exists"));
    EXPECT_EQ(0, manager.DelCategoryByCategoryID(77));
    EXPECT_EQ(0u, manager.GetCategoryCount());
}

TEST(ZarniCategoryManagerTest, NewCategoriesGetDistinctIdsOutsideTheReservedOnesAndTheClockDate)
{
    // The clock is fixed at one year after the epoch, so every creation date must format that same
    // instant.
    ZarniCategoryManager manager(nullptr, AutomationClock([] { return int64_t{86400 * 365}; }));
    for (int i = 0; i < 200; ++i) {
        ZarniCategory* category = nullptr;
        ASSERT_EQ(0, manager.NewCategory(E_GW_CATEGORY_TYPE_0, 0, &category));
        unsigned id = category->GetCategoryID();
        // Ids up to kLastPresetId and the kAllCategories id are reserved and never handed out.
        EXPECT_FALSE(id <= ZarniCategoryManager::kLastPresetId || id == ZarniCategoryManager::kAllCategories);
        EXPECT_EQ(AutomationClock::Format(86400 * 365), category->GetCreateDate());
    }
    std::vector<unsigned> ids;
    manager.GetCategoryAllIDs(ids);
    std::sort(ids.begin(), ids.end());
    // After sorting, no two neighbours are equal, so all 200 ids are distinct.
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
}

TEST(ZarniCategoryManagerTest, FindByNameNeedsNameParentAndTypeToMatch)
{
    ZarniCategoryManager manager;
    ZarniCategory* category = nullptr;
    ASSERT_EQ(0, manager.AddCategory(E_GW_CATEGORY_TYPE_2, 4, 40, &category));
    category->SetName("Den");
    struct Case {
        const char* name;
        unsigned parent;
        int type;
        bool found;
    } cases[] = {{"Den", 4, 2, true}, {"den", 4, 2, false}, {"Den", 5, 2, false}, {"Den", 4, 1, false}};
    for (const Case& c : cases) {
        ZarniCategory* found = nullptr;
        EXPECT_EQ(c.found, manager.FindCategoryByName(c.name, c.parent, c.type, &found)) << c.name << c.parent;
    }
}

} // namespace
