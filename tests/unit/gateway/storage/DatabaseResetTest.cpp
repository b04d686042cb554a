/*
 * Tests DatabaseReset, which picks an application's database directory and deletes its files. Each
 * case builds a temporary application directory with conf/settings.ini. Populate fills the four
 * database files with one row each, ClearAll runs, and the case checks which files are gone and
 * which still hold their rows, counting -wal, -shm and -journal companions as the file. The
 * directory comes from the override argument, then the DBPath setting, then db under the
 * application. ResetSubDevicesOnOff decides whether the device, module and product files go along
 * with core. StorageEnvironment supplies the captured log that some cases search.
 */
#include <sys/stat.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "BasicDatabase.h"
#include "DatabaseReset.h"
#include "DatabaseSchema.h"
#include "INIReader.h"
#include "Property.h"
#include "SettingKeys.h"
#include "SqlStatement.h"
#include "StorageTestSupport.h"

namespace {

// An application directory as qhb lays it out: conf/settings.ini and the
// databases, each holding one row, in whichever directory a case chooses.
class DatabaseResetTest : public ::testing::Test {
protected:
    // env_ is constructed before SetUp runs, so blanking kDbPath here undoes the db.path its
    // constructor set. ResolveDirectory must then find the directory from the settings file or the
    // application path alone.
    void SetUp() override
    {
        // The supervisor's property store is empty: nothing here may lean on
        // "db.path".
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
        // conf must exist before WriteSettings can put settings.ini inside it.
        mkdir((app_.path() + "/conf").c_str(), 0775);
    }
    void WriteSettings(const std::string& application_lines)
    {
        // The lines go under an [Application] section. An empty string gives a section with no
        // keys, which the switch cases use to test the default.
        TempDir::WriteFile(app_.File("conf/settings.ini"), "[Application]\n" + application_lines);
    }
    void Populate(const std::string& db_dir)
    {
        // rows[file] indexes by the enum value, so the entries must line up with kCore, kDevice,
        // kModule and kProduct in that order, each insert naming a table of that file.
        const char* rows[] = {
            "INSERT INTO GATEWAY(KEY, VALUE) VALUES('device.id', '5')",
            "INSERT INTO DEVICES(mac, product_id) VALUES('A1B2C3D4E5F6', 'p1')",
            "INSERT INTO CATEGORY(id, parent_id, type) VALUES(1, 0, 2)",
            "INSERT INTO PRODUCTS(product_id) VALUES('p1')",
        };
        // Each file gets its tables and then one row, so a kept file can be told apart from a
        // recreated one by its data, not just by its existence.
        for (DatabaseSchema::File file : kFiles) {
            ASSERT_EQ(0, DatabaseSchema::CreateTables(file, db_dir));
            BasicDatabase db;
            ASSERT_EQ(0, db.OpenDatabase(db_dir + "/" + DatabaseSchema::FileName(file)));
            SqlStatement insert(db.GetDB(), rows[file]);
            // On failure the SQL error is streamed into the assertion message. ASSERT_* returns
            // only from Populate, not from the calling test.
            ASSERT_TRUE(insert.Execute()) << insert.Error();
        }
    }
    // Returns true if the database or any one of its -wal, -shm or -journal companions exists, so
    // a reset that leaves only a stale companion still fails the check.
    static bool AnyFileOf(const std::string& db_dir, DatabaseSchema::File file)
    {
        std::string path = db_dir + "/" + DatabaseSchema::FileName(file);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (FileExists(path + suffix)) {
                return true;
            }
        }
        return false;
    }

    static constexpr DatabaseSchema::File kFiles[] = {DatabaseSchema::kCore, DatabaseSchema::kDevice,
                                                      DatabaseSchema::kModule, DatabaseSchema::kProduct};
    StorageEnvironment env_;
    TempDir app_;
};

// Out-of-class definition of the static constexpr array, needed before C++17 because the range-for
// loops odr-use kFiles.
constexpr DatabaseSchema::File DatabaseResetTest::kFiles[];

// Init on a missing file returns -1, yet GetIniFilePath must still report the path it was given.
// The test name ties this behaviour to this INIReader being the one found on the include path.
TEST_F(DatabaseResetTest, OurIniReaderShadowsTheSystemOne)
{
    INIReader reader;
    EXPECT_EQ(-1, reader.Init(app_.File("conf/absent.ini")));
    EXPECT_EQ(app_.File("conf/absent.ini"), reader.GetIniFilePath());
}

TEST_F(DatabaseResetTest, DirectoryIsOverrideThenDBPathThenDbUnderTheApp)
{
    EXPECT_EQ(app_.path() + "/db", DatabaseReset::ResolveDirectory(app_.path(), "", ""));
    EXPECT_EQ("./db", DatabaseReset::ResolveDirectory("", "", ""));
    WriteSettings("DBPath = /data/qhb/db\n");
    EXPECT_EQ("/data/qhb/db", DatabaseReset::ResolveDirectory(app_.path(), "", ""));
    EXPECT_EQ("/mnt/db", DatabaseReset::ResolveDirectory(app_.path(), "", "/mnt/db"));

    TempDir config;
    TempDir::WriteFile(config.File("settings.ini"), "[Application]\nDBPath = /from/config\n");
    EXPECT_EQ("/from/config", DatabaseReset::ResolveDirectory(app_.path(), config.path(), ""));
}

// DBPath points at another directory. ClearAll must empty that directory and leave the default db
// directory under the application untouched, device.id row '5' included.
TEST_F(DatabaseResetTest, ClearsTheDBPathDirectoryAndNothingElse)
{
    TempDir elsewhere;
    WriteSettings("DBPath = " + elsewhere.path() + "\n");
    Populate(elsewhere.path());
    Populate(app_.File("db"));

    EXPECT_EQ(0, DatabaseReset::ClearAll(app_.path(), "", ""));
    for (DatabaseSchema::File file : kFiles) {
        EXPECT_FALSE(AnyFileOf(elsewhere.path(), file)) << DatabaseSchema::FileName(file);
        EXPECT_TRUE(FileExists(app_.File("db/") + DatabaseSchema::FileName(file)));
    }
    EXPECT_EQ("5", QueryText(app_.File("db/core.db"), "SELECT VALUE FROM GATEWAY"));
    // The log must name the core file opened at the DBPath location, proving the setting was used.
    EXPECT_TRUE(StorageEnvironment::LogContains("core db path:" + elsewhere.path() + "/core.db"));
    EXPECT_TRUE(StorageEnvironment::LogContains("product db delete suc!"));
}

// Both directories are populated. Only the one passed as the override argument may lose its core
// file.
TEST_F(DatabaseResetTest, OverrideDirectoryWinsOverDBPath)
{
    TempDir by_setting;
    TempDir by_option;
    WriteSettings("DBPath = " + by_setting.path() + "\n");
    Populate(by_setting.path());
    Populate(by_option.path());
    EXPECT_EQ(0, DatabaseReset::ClearAll(app_.path(), "", by_option.path()));
    EXPECT_FALSE(AnyFileOf(by_option.path(), DatabaseSchema::kCore));
    EXPECT_TRUE(AnyFileOf(by_setting.path(), DatabaseSchema::kCore));
}

struct SwitchCase {
    const char* line;
    bool subdevices_cleared;
};

// gtest calls this to print a parameter in names and failure output. The empty line prints as (no
// line).
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << (*c.line ? c.line : "(no line)"); }

class ResetSwitchTest : public DatabaseResetTest, public ::testing::WithParamInterface<SwitchCase> {};

// Stale core.db-wal and device.db-journal files are planted before the reset. The core set must
// vanish in every case. Device, module and product files must survive with their rows only when
// the switch is 0.
TEST_P(ResetSwitchTest, CoreAlwaysGoesTheRestOnlyWhenTheSwitchIsOn)
{
    WriteSettings(GetParam().line);
    const std::string db_dir = app_.File("db");
    Populate(db_dir);
    // Left behind by a writer that died: must not outlive the file.
    TempDir::WriteFile(db_dir + "/core.db-wal", "stale");
    TempDir::WriteFile(db_dir + "/device.db-journal", "stale");

    EXPECT_EQ(0, DatabaseReset::ClearAll(app_.path(), "", ""));
    EXPECT_FALSE(AnyFileOf(db_dir, DatabaseSchema::kCore));
    for (DatabaseSchema::File file : {DatabaseSchema::kDevice, DatabaseSchema::kModule, DatabaseSchema::kProduct}) {
        // Expected existence is the negation of subdevices_cleared, so with the switch at 0
        // (false) each of the three files must still exist.
        EXPECT_EQ(!GetParam().subdevices_cleared, FileExists(db_dir + "/" + DatabaseSchema::FileName(file)))
            << DatabaseSchema::FileName(file);
    }
    if (!GetParam().subdevices_cleared) {
        EXPECT_EQ("A1B2C3D4E5F6", QueryText(db_dir + "/device.db", "SELECT mac FROM DEVICES"));
        EXPECT_EQ("1", QueryText(db_dir + "/module.db", "SELECT count(*) FROM CATEGORY"));
        EXPECT_EQ("p1", QueryText(db_dir + "/product.db", "SELECT product_id FROM PRODUCTS"));
    } else {
        // The planted device.db-journal must go with device.db when the switch is on.
        EXPECT_FALSE(AnyFileOf(db_dir, DatabaseSchema::kDevice));
    }
}

// The third case has no ResetSubDevicesOnOff line and must behave like 1, clearing every file.
INSTANTIATE_TEST_SUITE_P(Switch, ResetSwitchTest,
                         ::testing::Values(SwitchCase{"ResetSubDevicesOnOff = 0\n", false},
                                           SwitchCase{"ResetSubDevicesOnOff = 1\n", true}, SwitchCase{"", true}));

// With no database files the core drop fails and is logged, yet ClearAll still returns 0 and must
// not create core.db.
TEST_F(DatabaseResetTest, NothingToClearIsNoFailure)
{
    EXPECT_EQ(0, DatabaseReset::ClearAll(app_.path(), "", ""));
    EXPECT_TRUE(StorageEnvironment::LogContains("DropCoreDBAndTables failed"));
    EXPECT_FALSE(FileExists(app_.File("db/core.db")));
}

} // namespace
