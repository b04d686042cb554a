/*
 * Tests AutomationSeeder::Seed, which reads [Category] and [Trigger] entries from settings.ini and
 * inserts rows into the module database. The fixture creates the module tables in a temporary
 * directory and opens them. Seed then writes the settings text, loads GatewaySettings from that
 * directory and returns the seeder's count, which the cases show is the number of rows written.
 * Column reads one stored value back by id.
 */
#include <json/json.h>
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "AutomationSeeder.h"
#include "BasicDatabase.h"
#include "DatabaseSchema.h"
#include "GatewaySettings.h"
#include "SqlStatement.h"
#include "TempDir.h"

namespace {

class AutomationSeederTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tables are created before the database is opened. OpenDatabase returns 0 on success.
        DatabaseSchema::CreateTables(DatabaseSchema::kModule, dir_.path());
        ASSERT_EQ(0, db_.OpenDatabase(dir_.File(DatabaseSchema::FileName(DatabaseSchema::kModule))));
    }

    int Seed(const std::string& settings_text)
    {
        // Each call replaces settings.ini, so a second Seed sees only its own text.
        TempDir::WriteFile(dir_.File("settings.ini"), settings_text);
        GatewaySettings settings(dir_.path());
        return AutomationSeeder::Seed(settings, db_);
    }

    // The table and column names are spliced in from test literals; only the id is bound.
    std::string Column(const char* table, int id, const char* column)
    {
        std::string sql = std::string("SELECT ") + column + " FROM " + table + " WHERE id = ?;";
        SqlStatement select(db_.GetDB(), sql.c_str());
        select.Bind(1, id);
        return select.Step() == SQLITE_ROW ? select.ColumnText(0) : "<none>";
    }

    TempDir dir_;
    BasicDatabase db_;
};

TEST_F(AutomationSeederTest, EachTriggerGetsACompanionTenHigherThatItRuns)
{
    // The entry "5|1|Night" gives trigger 5, enabled and named Night. It also gives a disabled
    // companion with id 5 + 10 = 15. Trigger 5's first action, of type 3, names trigger 15.
    EXPECT_EQ(2, Seed("[Trigger]\nTrigger1 = 5|1|Night\n"));
    EXPECT_EQ("1", Column("TRIGGER", 5, "enable"));
    EXPECT_EQ("Night", Column("TRIGGER", 5, "name"));
    EXPECT_EQ("0", Column("TRIGGER", 15, "enable"));
    Json::Value settings;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(Column("TRIGGER", 5, "settings"), settings));
    EXPECT_EQ(15, settings["actions"][0]["triggers"][0].asInt());
    EXPECT_EQ(3, settings["actions"][0]["type"].asInt());
    EXPECT_EQ(5, settings["trigger_id"].asInt());
    // The companion's settings are exactly CompanionSettings(15), an empty, disabled rule.
    EXPECT_EQ(AutomationSeeder::CompanionSettings(15), Column("TRIGGER", 15, "settings"));
    EXPECT_EQ(R"({"actions":[],"conditions":[],"enable":false,"name":"","trigger_id":15})",
              AutomationSeeder::CompanionSettings(15));
}

TEST_F(AutomationSeederTest, SeedingAgainKeepsWhatIsStored)
{
    // The first run writes category 1 plus trigger 7 and its companion 17, three rows in all. A
    // fourth trigger field fills extend_data. Re-seeding the same ids writes nothing, so the
    // stored values are not changed.
    EXPECT_EQ(3, Seed("[Category]\nCategory1 = 1|0|2|Hall\n[Trigger]\nTrigger2 = 7|0|Away|ZXh0\n"));
    EXPECT_EQ(0, Seed("[Category]\nCategory1 = 1|0|3|Other\n[Trigger]\nTrigger2 = 7|1|Back\n"));
    EXPECT_EQ("Hall", Column("CATEGORY", 1, "name"));
    EXPECT_EQ("Away", Column("TRIGGER", 7, "name"));
    EXPECT_EQ("ZXh0", Column("TRIGGER", 7, "extend_data"));
}

TEST_F(AutomationSeederTest, NamesWithQuotesStayData)
{
    // The name is stored verbatim inside the JSON settings, and companion 13 can still be read
    // afterwards.
    EXPECT_EQ(2, Seed("[Trigger]\nTrigger1 = 3|1|a\"b'); DROP TABLE TRIGGER;--\n"));
    Json::Value settings;
    ASSERT_TRUE(Json::Reader().parse(Column("TRIGGER", 3, "settings"), settings));
    EXPECT_EQ("a\"b'); DROP TABLE TRIGGER;--", settings["name"].asString());
    EXPECT_EQ("0", Column("TRIGGER", 13, "enable"));
}

TEST_F(AutomationSeederTest, EntriesOfTheWrongShapeAreIgnored)
{
    // Only Category3 is written. Category1 and Trigger1 have too few fields, Category2 and
    // Trigger3 have non-numeric ids, and trigger 2147483647 is refused too (adding ten to it would
    // pass INT_MAX).
    EXPECT_EQ(1, Seed("[Category]\nCategory1 = 1|0|Hall\nCategory2 = x|0|1|Hall\nCategory3 = 4|0|1|Den|ZXh0\n"
                      "[Trigger]\nTrigger1 = 5|1\nTrigger2 = 2147483647|1|Max\nTrigger3 = five|1|x\n"));
    EXPECT_EQ("ZXh0", Column("CATEGORY", 4, "extend_data"));
    EXPECT_EQ("<none>", Column("CATEGORY", 1, "name"));
    EXPECT_EQ("<none>", Column("TRIGGER", 2147483647, "name"));
}

} // namespace
