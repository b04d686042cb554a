/*
 * Exercises ModuleDatabase against a SQLite file built from the module schema in a temporary
 * directory. Category rows are written through the store and read back through
 * ZarniCategoryManager, checking names, parents, types, dates and extend data of several lengths.
 * Membership rows in CATEGORY_DEVICE are added, queried and removed, and a refused category delete
 * leaves both tables untouched and reports ZARNI_ERR_DB_STATEMENT. Trigger rows round-trip and
 * batch delete, and a store that was never opened answers ZARNI_ERR_DB_NOT_OPEN. Exec and
 * CountRows reach the raw handle to stage failures and count rows.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "DatabaseSchema.h"
#include "ModuleDatabase.h"
#include "SqlStatement.h"
#include "TempDir.h"
#include "ZarniCategory.h"
#include "ZarniCategoryManager.h"
#include "ZarniResult.h"

namespace {

class ModuleDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kModule, dir_.path()));
        ASSERT_EQ(0, store_.OpenModuleDatabase(dir_.File("module.db")));
    }

    void Exec(const char* sql)
    {
        std::string error;
        // Raw SQL runs through the store's own handle, so triggers and dropped tables affect the
        // store's next statements; the error text is shown on failure.
        ASSERT_TRUE(BasicDatabase::ExecPlain(store_.GetDB(), sql, error)) << error;
    }

    int CountRows(const char* table)
    {
        // The table name is spliced into the SQL, so only the test's own constant names are
        // passed.
        SqlStatement count(store_.GetDB(), (std::string("SELECT COUNT(*) FROM ") + table).c_str());
        EXPECT_EQ(SQLITE_ROW, count.Step());
        return count.ColumnInt(0);
    }

    TempDir dir_;
    ModuleDatabase store_;
};

std::vector<unsigned char> Pattern(size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        // The value i * 7 + 3 is kept to a byte, so byte 37 is 262 - 256 = 6, and the pattern
        // repeats every 256 bytes.
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return bytes;
}

TEST_F(ModuleDatabaseTest, CategoryExtendDataOfEveryLengthIsStoredWholeAndLoadsBack)
{
    // 65535 is the largest value a uint16_t holds, so the cast to the setter's length type keeps
    // every length whole.
    const size_t lengths[] = {0, 1, 384, 385, 4096, 65535};
    unsigned id = 100;
    for (size_t length : lengths) {
        // ++id numbers the categories 101 to 106; the second loop resets id to look them up in the
        // same order.
        ZarniCategory category(E_GW_CATEGORY_TYPE_2, 7, ++id, "2026-01-02 03:04:05");
        // The apostrophe checks that quoting survives the round trip.
        category.SetName("Tom's room");
        std::vector<unsigned char> bytes = Pattern(length);
        category.SetExtendData(bytes.data(), static_cast<uint16_t>(length));
        ASSERT_EQ(0, store_.InsertCategoryToDatabase(category)) << length;
    }
    ZarniCategoryManager manager(&store_);
    ASSERT_EQ(0, manager.LoadCategoriesFromDatabase());
    // One category per length, with none lost or merged.
    ASSERT_EQ(std::size(lengths), manager.GetCategoryCount());
    id = 100;
    for (size_t length : lengths) {
        ZarniCategory* loaded = nullptr;
        ASSERT_TRUE(manager.FindCategoryByID(++id, &loaded));
        uint16_t loaded_length = 0;
        const unsigned char* bytes = loaded->GetExtendData(loaded_length);
        std::vector<unsigned char> expected = Pattern(length);
        EXPECT_EQ(length, loaded_length);
        EXPECT_EQ(expected, std::vector<unsigned char>(bytes, bytes + loaded_length)) << length;
        EXPECT_EQ("Tom's room", loaded->GetName());
        EXPECT_EQ(7u, loaded->GetParentCategoryID());
        EXPECT_EQ(E_GW_CATEGORY_TYPE_2, loaded->GetCategoryType());
        EXPECT_EQ("2026-01-02 03:04:05", loaded->GetCreateDate());
    }
}

TEST_F(ModuleDatabaseTest, UpdateReplacesFieldsAndAnEmptyExtendRemovesIt)
{
    ZarniCategory category(E_GW_CATEGORY_TYPE_1, 0, 55, "2026-01-02 03:04:05");
    const unsigned char bytes[] = {1, 2, 3};
    category.SetExtendData(bytes, 3);
    ASSERT_EQ(0, store_.InsertCategoryToDatabase(category));
    // A second insert of the same id is refused rather than replacing the row.
    EXPECT_EQ(ZARNI_ERR_RECORD_EXISTS, store_.InsertCategoryToDatabase(category));
    // The name is stored as text, not run: the reload below still finds the CATEGORY table and the
    // exact string.
    category.SetName("x'); DROP TABLE CATEGORY; --");
    category.SetParentCategoryID(9);
    category.SetExtendData(nullptr, 0);
    ASSERT_EQ(0, store_.UpdateCategoryInDatabase(category));

    ZarniCategoryManager manager(&store_);
    ASSERT_EQ(0, manager.LoadCategoriesFromDatabase());
    ZarniCategory* loaded = nullptr;
    ASSERT_TRUE(manager.FindCategoryByID(55, &loaded));
    EXPECT_EQ("x'); DROP TABLE CATEGORY; --", loaded->GetName());
    EXPECT_EQ(9u, loaded->GetParentCategoryID());
    // length starts at 1 so the test sees GetExtendData write 0 once the stored extend data has
    // been removed.
    uint16_t length = 1;
    EXPECT_EQ(nullptr, loaded->GetExtendData(length));
    EXPECT_EQ(0, length);
}

TEST_F(ModuleDatabaseTest, MembershipRowsAreKeptOnceAndRemovedPerCategoryOrPerDevice)
{
    ASSERT_EQ(0, store_.AddSubDeviceToCategory("P1", "AABB", 20));
    // Adding the same product, mac and category again succeeds without a second row, so three rows
    // remain.
    ASSERT_EQ(0, store_.AddSubDeviceToCategory("P1", "AABB", 20));
    ASSERT_EQ(0, store_.AddSubDeviceToCategory("P1", "AABB", 21));
    ASSERT_EQ(0, store_.AddSubDeviceToCategory("P2", "CCDD", 20));
    EXPECT_EQ(3, CountRows("CATEGORY_DEVICE"));
    EXPECT_TRUE(store_.IsSubDeviceBelongToCategory("P1", "AABB", 20));
    EXPECT_FALSE(store_.IsSubDeviceBelongToCategory("P2", "AABB", 20));
    // The mac comparison is case-sensitive.
    EXPECT_FALSE(store_.IsSubDeviceBelongToCategory("P1", "aabb", 20));

    std::vector<ModuleDatabase::MemberRow> members;
    ASSERT_EQ(0, store_.GetCategoryMembers(20, members));
    // Members come back in the order they were added, P1/AABB before P2/CCDD.
    ASSERT_EQ(2u, members.size());
    EXPECT_EQ("AABB", members[0].mac);
    EXPECT_EQ("P2", members[1].product_id);

    // Removing a device from all categories takes both of P1's rows, in categories 20 and 21.
    ASSERT_EQ(0, store_.RemoveSubDeviceFromAllCategories("P1", "AABB"));
    EXPECT_EQ(1, CountRows("CATEGORY_DEVICE"));
    ASSERT_EQ(0, store_.RemoveSubDeviceFromCategory("P2", "CCDD", 20));
    EXPECT_EQ(0, CountRows("CATEGORY_DEVICE"));
}

TEST_F(ModuleDatabaseTest, AFailedStepUndoesTheWholeOperationAndReportsIt)
{
    ZarniCategory category(E_GW_CATEGORY_TYPE_0, 0, 30, "2026-01-02 03:04:05");
    ASSERT_EQ(0, store_.InsertCategoryToDatabase(category));
    ASSERT_EQ(0, store_.AddSubDeviceToCategory("P1", "AABB", 30));
    // The second step of the delete fails: the first is rolled back.
    Exec("CREATE TRIGGER refuse BEFORE DELETE ON CATEGORY BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, store_.DeleteCategoryFromDatabase(30));
    // Both counts unchanged show that the membership removal was undone along with the refused
    // category delete.
    EXPECT_EQ(1, CountRows("CATEGORY_DEVICE"));
    EXPECT_EQ(1, CountRows("CATEGORY"));

    // With the TRIGGER table gone, every trigger write fails at its statement and reports the same
    // code.
    Exec("DROP TABLE TRIGGER;");
    ModuleDatabase::TriggerRow row;
    row.id = 40;
    EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, store_.InsertTriggerToDatabase(row));
    EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, store_.UpdateTriggerInDatabase(row));
    EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, store_.DeleteTriggerFromDatabase(40));
    EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, store_.DeleteBatchTriggerFromDatabase({40, 41}));
}

TEST_F(ModuleDatabaseTest, TriggerRowsRoundTripAndOnlyEnableOneEnables)
{
    ModuleDatabase::TriggerRow row;
    // An id above INT32_MAX checks that the full unsigned range reads back.
    row.id = 0xFFFFFFF0u;
    row.enable = true;
    row.name = "it's on";
    row.extend_data = Pattern(1000);
    row.settings = R"({"actions":[],"conditions":[]})";
    row.create_date = "2026-03-04 05:06:07";
    ASSERT_EQ(0, store_.InsertTriggerToDatabase(row));
    EXPECT_EQ(ZARNI_ERR_RECORD_EXISTS, store_.InsertTriggerToDatabase(row));
    // A row written directly with enable 2, and no extend data or date, must load as disabled,
    // because only the value 1 enables.
    Exec("INSERT INTO TRIGGER(id, enable, name, settings) VALUES(2, 2, 'two', '{}');");

    std::vector<ModuleDatabase::TriggerRow> rows;
    ASSERT_EQ(0, store_.LoadTriggersFromDatabase(rows));
    ASSERT_EQ(2u, rows.size());
    // Load order is not assumed, so rows are matched by id.
    const ModuleDatabase::TriggerRow& first = rows[0].id == row.id ? rows[0] : rows[1];
    const ModuleDatabase::TriggerRow& second = rows[0].id == row.id ? rows[1] : rows[0];
    EXPECT_TRUE(first.enable);
    EXPECT_EQ(row.name, first.name);
    EXPECT_EQ(row.extend_data, first.extend_data);
    EXPECT_EQ(row.settings, first.settings);
    EXPECT_EQ(row.create_date, first.create_date);
    EXPECT_FALSE(second.enable);
}

TEST_F(ModuleDatabaseTest, BatchDeleteRemovesTheListedIdsAndRefusesAnEmptyList)
{
    for (uint32_t id : {50u, 51u, 52u}) {
        ModuleDatabase::TriggerRow row;
        row.id = id;
        ASSERT_EQ(0, store_.InsertTriggerToDatabase(row));
    }
    // An empty list is refused with ZARNI_ERR_NULL_MESSAGE and deletes nothing.
    EXPECT_EQ(ZARNI_ERR_NULL_MESSAGE, store_.DeleteBatchTriggerFromDatabase({}));
    EXPECT_EQ(3, CountRows("TRIGGER"));
    // An id with no row, 99, does not fail the batch.
    ASSERT_EQ(0, store_.DeleteBatchTriggerFromDatabase({50, 52, 99}));
    EXPECT_FALSE(store_.IsTriggerExist(50));
    EXPECT_TRUE(store_.IsTriggerExist(51));
    EXPECT_FALSE(store_.IsTriggerExist(52));
}

TEST(ModuleDatabaseClosed, EveryOperationAnswersNotOpen)
{
    // The store is never opened, so every call takes its not-open path.
    ModuleDatabase store;
    ZarniCategory category(E_GW_CATEGORY_TYPE_0, 0, 30, "2026-01-02 03:04:05");
    ZarniCategoryManager manager(&store);
    ModuleDatabase::TriggerRow row;
    std::vector<ModuleDatabase::TriggerRow> rows;
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, store.InsertCategoryToDatabase(category));
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, store.UpdateCategoryInDatabase(category));
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, store.DeleteCategoryFromDatabase(30));
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, store.LoadCategoriesFromDatabase(manager));
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, store.AddSubDeviceToCategory("P", "AA", 1));
    // The membership check answers false instead of an error code.
    EXPECT_FALSE(store.IsSubDeviceBelongToCategory("P", "AA", 1));
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, store.InsertTriggerToDatabase(row));
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, store.LoadTriggersFromDatabase(rows));
    // A manager built with no store reports the same not-open code.
    ZarniCategoryManager without_store;
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, without_store.InsertCategoryToDatabase(category));
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, without_store.LoadCategoriesFromDatabase());
}

} // namespace
