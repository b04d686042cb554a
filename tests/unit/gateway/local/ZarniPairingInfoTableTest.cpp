#include <gtest/gtest.h>

#include "ZarniPairingInfoTable.h"

namespace {

// Stored pairings are handed over oldest first, more than the table holds
// when a full table gave entries up: the newest sixteen must be the ones kept.
TEST(PairingInfoTableTest, StoredPairingsBeyondTheTableKeepTheNewest)
{
    ZarniPairingInfoTable table;
    const unsigned char signature[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (uint16_t id = 1; id <= ZarniPairingInfoTable::kMaxPairingInfos + 2; ++id) {
        ASSERT_EQ(0, table.Add(id, signature, 16));
    }
    EXPECT_EQ(ZarniPairingInfoTable::kMaxPairingInfos, table.Count());
    EXPECT_FALSE(table.Find(1));
    EXPECT_FALSE(table.Find(2));
    EXPECT_TRUE(table.Find(3));
    EXPECT_TRUE(table.Find(ZarniPairingInfoTable::kMaxPairingInfos + 2));
    // A stored id seen again only takes the new signature.
    ASSERT_EQ(0, table.Add(3, signature, 16));
    EXPECT_TRUE(table.Find(3));
    EXPECT_EQ(ZarniPairingInfoTable::kMaxPairingInfos, table.Count());
}

} // namespace
