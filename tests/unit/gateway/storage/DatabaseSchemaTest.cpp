/*
 * Tests DatabaseSchema, which creates and drops the tables of the core, device, module and product
 * database files. AllTables restates every CREATE statement by hand. Each parameterised case
 * checks that CreateStatements holds the same text under the matching label, and that
 * sqlite_master holds it, as AsStored normalises it, after InitDBAndTables. Further cases cover
 * label order, repeated start-up, directory creation, dropping with and without
 * reset_subdevices.onoff, and how DatabaseDirectory chooses between db.path and app.path.
 * StorageEnvironment gives every fixture case a fresh db.path and a captured log.
 */
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicDatabase.h"
#include "DatabaseSchema.h"
#include "Property.h"
#include "SqlStatement.h"
#include "StorageTestSupport.h"

namespace {

using File = DatabaseSchema::File;

// One expected table: the file it lives in, its name in sqlite_master, the label CreateStatements
// pairs with it, and the exact SQL text.
struct TableCase {
    File file;
    const char* table;
    const char* label;
    const char* create;
};

// Prints a case as file:table, for example core.db:GATEWAY, so a failing instantiation names its
// table.
void PrintTo(const TableCase& c, std::ostream* os) { *os << DatabaseSchema::FileName(c.file) << ":" << c.table; }

// The statements as the files must be created, written out here on their own
// so that a slip in the code's copy shows.
const char* const kVDevices = "create TABLE V_DEVICES(id INTEGER PRIMARY KEY autoincrement,product_id TEXT NOT "
                              "NULL,mac TEXT NOT NULL,dp_index INTEGER NOT NULL,dp_type INTEGER NOT NULL,dp_value "
                              "TEXT,sync INTEGER,state INTEGER,update_time INTEGER)";

// Within each file the entries follow the order CreateStatements must produce, and the count test
// sums them to twelve. TICKETS and V_DEVICES occur in two files, so a case is identified by file
// as well as by name.
const std::vector<TableCase>& AllTables()
{
    // A function-local static, built once on first call, so the reference handed to ValuesIn stays
    // valid.
    static const std::vector<TableCase> tables = {
        {DatabaseSchema::kCore, "PROPERTY", "CREATE TABLE PROPERTY",
         "CREATE TABLE PROPERTY(KEY TEXT PRIMARY KEY NOT NULL,VALUE TEXT)"},
        {DatabaseSchema::kCore, "GATEWAY", "CREATE CORE TABLE GATEWAY",
         "CREATE TABLE GATEWAY(KEY TEXT PRIMARY KEY NOT NULL,VALUE TEXT)"},
        {DatabaseSchema::kCore, "PAIRING", "CREATE CORE TABLE PAIRING",
         "create TABLE PAIRING(id INTEGER PRIMARY KEY autoincrement,pairing_id INTEGER NOT NULL,pairing_signature "
         "TEXT NOT NULL,create_date TEXT,state INTEGER)"},
        {DatabaseSchema::kCore, "TICKETS", "CREATE TABLE TICKETS",
         "create TABLE TICKETS(id INTEGER PRIMARY KEY autoincrement,ticket INTEGER NULL,state INTEGER,create_date "
         "TEXT,verify_date TEXT);"},
        {DatabaseSchema::kCore, "V_DEVICES", "CREATE DEVICE TABLE V_DEVICES", kVDevices},
        {DatabaseSchema::kDevice, "DEVICES", "CREATE DEVICE TABLE DEVICES",
         "CREATE TABLE DEVICES(id INTEGER PRIMARY KEY autoincrement,mac TEXT NOT NULL,product_id TEXT NOT "
         "NULL,product_name TEXT,name TEXT,device_id INTEGER,device_key TEXT,state INTEGER,paired INTEGER)"},
        {DatabaseSchema::kDevice, "TICKETS", "CREATE DEVICE TABLE TICKETS",
         "create TABLE TICKETS(id INTEGER PRIMARY KEY autoincrement,product_id TEXT NOT NULL,mac TEXT NOT "
         "NULL,ticket INTEGER NOT NULL,state INTEGER,create_date TEXT,verify_date TEXT)"},
        {DatabaseSchema::kDevice, "V_DEVICES", "CREATE DEVICE TABLE V_DEVICES", kVDevices},
        {DatabaseSchema::kModule, "CATEGORY", "CREATE MODULE TABLE CATEGORY",
         "create TABLE CATEGORY(id INTEGER PRIMARY KEY,parent_id INTEGER NOT NULL,type INTEGER NOT NULL,name "
         "TEXT,extend_data TEXT,devices TEXT,createdate TEXT)"},
        {DatabaseSchema::kModule, "TRIGGER", "CREATE MODULE TABLE TRIGGER",
         "create TABLE TRIGGER(id INTEGER PRIMARY KEY,enable INTEGER NOT NULL,name TEXT,extend_data TEXT,settings "
         "TEXT,createdate TEXT)"},
        {DatabaseSchema::kModule, "CATEGORY_DEVICE", "CREATE MODULE TABLE CATEGORY_DEVICE",
         "create TABLE CATEGORY_DEVICE(id INTEGER PRIMARY KEY autoincrement,category_id INTEGER NOT "
         "NULL,device_mac TEXT NOT NULL,device_product_id TEXT NOT NULL)"},
        {DatabaseSchema::kProduct, "PRODUCTS", "CREATE PRODUCT TABLE PRODUCTS",
         "create TABLE PRODUCTS(product_id TEXT PRIMARY KEY NOT NULL,product_name NTEXT,datapoints "
         "NTEXT,datapoints_update_time INTEGER)"},
    };
    return tables;
}

// SQLite keeps the statement without its ";" and with "CREATE TABLE" in
// capitals.
std::string AsStored(std::string sql)
{
    // Example: the core TICKETS text ending in 'verify_date TEXT);' loses its final ';' before
    // comparison.
    if (!sql.empty() && sql.back() == ';') {
        sql.pop_back();
    }
    // Only a leading lower-case 'create TABLE', 12 characters long, is rewritten. Text already
    // starting with 'CREATE TABLE' passes through unchanged.
    if (sql.compare(0, 12, "create TABLE") == 0) {
        sql.replace(0, 12, "CREATE TABLE");
    }
    return sql;
}

class DatabaseSchemaTest : public ::testing::Test {
protected:
    // Resolves inside the environment directory, which is also db.path, so the path matches where
    // InitDBAndTables writes.
    std::string PathOf(File file) const { return env_.File(DatabaseSchema::FileName(file)); }
    StorageEnvironment env_;
};

class SchemaTableTest : public DatabaseSchemaTest, public ::testing::WithParamInterface<TableCase> {};

// The label must occur in the file's statement list with exactly the expected SQL; if the label is
// absent, listed stays false. After InitDBAndTables the table's sqlite_master entry in that file
// must hold the stored form.
TEST_P(SchemaTableTest, CreatedWithExactlyTheGivenStatement)
{
    const TableCase& table = GetParam();
    bool listed = false;
    for (const auto& statement : DatabaseSchema::CreateStatements(table.file)) {
        if (std::string(statement.label) == table.label) {
            EXPECT_STREQ(table.create, statement.sql);
            listed = true;
        }
    }
    EXPECT_TRUE(listed);

    ASSERT_EQ(0, DatabaseSchema::InitDBAndTables());
    EXPECT_EQ(AsStored(table.create),
              QueryText(PathOf(table.file), std::string("SELECT sql FROM sqlite_master WHERE name='") + table.table +
                                                "'"));
}

INSTANTIATE_TEST_SUITE_P(Tables, SchemaTableTest, ::testing::ValuesIn(AllTables()));

// Per file, labels must come in AllTables order. Table names are compared sorted, because
// TableNames orders by name. The running total pins the table count at 12.
TEST_F(DatabaseSchemaTest, FirstStartCreatesFourFilesWithTwelveTablesInOrder)
{
    ASSERT_EQ(0, DatabaseSchema::InitDBAndTables());
    EXPECT_TRUE(StorageEnvironment::LogContains("Initiate GW db..."));
    size_t total = 0;
    for (File file : {DatabaseSchema::kCore, DatabaseSchema::kDevice, DatabaseSchema::kModule,
                      DatabaseSchema::kProduct}) {
        std::vector<std::string> expected;
        for (const auto& table : AllTables()) {
            if (table.file == file) {
                expected.push_back(table.table);
            }
        }
        std::vector<std::string> labels;
        for (const auto& statement : DatabaseSchema::CreateStatements(file)) {
            labels.push_back(statement.label);
        }
        std::vector<std::string> expected_labels;
        for (const auto& table : AllTables()) {
            if (table.file == file) {
                expected_labels.push_back(table.label);
            }
        }
        EXPECT_EQ(expected_labels, labels);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, TableNames(PathOf(file)));
        total += expected.size();
    }
    EXPECT_EQ(12u, total);
}

// A second InitDBAndTables on existing files returns 0 and keeps the data. The 'already exists'
// error is only logged, and the value 77 written between the two calls is still there.
TEST_F(DatabaseSchemaTest, LaterStartsLogAndKeepTheData)
{
    ASSERT_EQ(0, DatabaseSchema::InitDBAndTables());
    {
        BasicDatabase db;
        ASSERT_EQ(0, db.OpenDatabase(PathOf(DatabaseSchema::kCore)));
        SqlStatement insert(db.GetDB(), "INSERT INTO GATEWAY(KEY, VALUE) VALUES('device.id', '77')");
        ASSERT_TRUE(insert.Execute());
    }
    ASSERT_EQ(0, DatabaseSchema::InitDBAndTables());
    EXPECT_TRUE(StorageEnvironment::LogContains("CREATE CORE TABLE GATEWAY SQL error: table GATEWAY already exists"));
    EXPECT_EQ("77", QueryText(PathOf(DatabaseSchema::kCore), "SELECT VALUE FROM GATEWAY WHERE KEY='device.id'"));
}

// CreateTables builds the missing a/b/db chain under the environment directory before creating
// product.db there.
TEST_F(DatabaseSchemaTest, MissingDirectoryIsCreated)
{
    const std::string nested = env_.File("a/b/db");
    ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kProduct, nested));
    EXPECT_EQ(std::vector<std::string>{"PRODUCTS"}, TableNames(nested + "/product.db"));
}

// With no core.db, DropCoreDBAndTables returns ZARNI_ERR_DB_CANNOT_OPEN, logs the failure and
// leaves no empty file behind.
TEST_F(DatabaseSchemaTest, DropOfAMissingFileFailsWithoutCreatingIt)
{
    EXPECT_EQ(ZARNI_ERR_DB_CANNOT_OPEN, DatabaseSchema::DropCoreDBAndTables());
    EXPECT_FALSE(FileExists(PathOf(DatabaseSchema::kCore)));
    EXPECT_TRUE(StorageEnvironment::LogContains("DropCoreDBAndTables Can't open database"));
}

struct DropCase {
    int reset_subdevices;
    bool device_tables_dropped;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << "reset_subdevices.onoff=" << c.reset_subdevices; }

// Property is a process-wide instance, so the switch is set back to 1 after each case to keep it
// from reaching later tests.
class DropSwitchTest : public DatabaseSchemaTest, public ::testing::WithParamInterface<DropCase> {
protected:
    void TearDown() override { Property::GetInstance()->SetProperty("reset_subdevices.onoff", 1); }
};

// After every table exists, DropDBAndTables must always leave core.db without user tables. The
// other three files lose theirs only when reset_subdevices.onoff is 1.
TEST_P(DropSwitchTest, CoreTablesAlwaysGoTheOthersOnlyWithTheSwitch)
{
    ASSERT_EQ(0, DatabaseSchema::InitDBAndTables());
    Property::GetInstance()->SetProperty("reset_subdevices.onoff", GetParam().reset_subdevices);
    EXPECT_EQ(0, DatabaseSchema::DropDBAndTables());
    EXPECT_TRUE(TableNames(PathOf(DatabaseSchema::kCore)).empty());
    for (File file : {DatabaseSchema::kDevice, DatabaseSchema::kModule, DatabaseSchema::kProduct}) {
        EXPECT_EQ(GetParam().device_tables_dropped, TableNames(PathOf(file)).empty())
            << DatabaseSchema::FileName(file);
    }
}

INSTANTIATE_TEST_SUITE_P(Switch, DropSwitchTest, ::testing::Values(DropCase{0, false}, DropCase{1, true}));

// Uses no fixture, so it sets and clears db.path and app.path itself. With both empty the result
// is ./db. The argument is used when app.path is empty, a set app.path gets /db appended, FilePath
// adds the file name, and a set db.path wins over the argument.
TEST(DatabaseDirectoryTest, DbPathElseDbUnderTheApplicationDirectory)
{
    Property* property = Property::GetInstance();
    property->SetProperty("db.path", "");
    property->SetProperty("app.path", "");
    EXPECT_EQ("./db", DatabaseSchema::DatabaseDirectory());
    EXPECT_EQ("/opt/qhb/db", DatabaseSchema::DatabaseDirectory("/opt/qhb"));
    property->SetProperty("app.path", "/usr/qhb");
    EXPECT_EQ("/usr/qhb/db", DatabaseSchema::DatabaseDirectory());
    EXPECT_EQ("/usr/qhb/db/core.db", DatabaseSchema::FilePath(DatabaseSchema::kCore));
    property->SetProperty("db.path", "/data/db");
    EXPECT_EQ("/data/db", DatabaseSchema::DatabaseDirectory("/opt/qhb"));
    // Both properties are blanked so other tests in the process start from empty values.
    property->SetProperty("db.path", "");
    property->SetProperty("app.path", "");
}

} // namespace
