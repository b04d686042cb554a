/*
 * Describes the gateway's four SQLite files in one table, giving each file's name, the function
 * names used in its log lines, and its create and drop statement lists. That table is reached only
 * by File value. The public helpers either take an explicit directory or derive one from the
 * "db.path" and "app.path" properties. Each helper then funnels into Run, which opens a fresh
 * Connection per call and executes the chosen list. In that list, individual statement errors are
 * logged but do not change the return value. DropAll and InitDBAndTables walk the files in the
 * order core, device, product, module.
 */
#include "DatabaseSchema.h"

#include <sys/stat.h>

#include <cerrno>

#include "BasicDatabase.h"
#include "Property.h"
#include "SettingKeys.h"
#include "XLog.h"

namespace {

using Statement = DatabaseSchema::Statement;

// Shared by the core.db and device.db lists so both files get an identical V_DEVICES layout.
constexpr const char* kVDevicesTable =
    "create TABLE V_DEVICES(id INTEGER PRIMARY KEY autoincrement,product_id TEXT NOT NULL,mac TEXT NOT NULL,"
    "dp_index INTEGER NOT NULL,dp_type INTEGER NOT NULL,dp_value TEXT,sync INTEGER,state INTEGER,update_time INTEGER)";

// One entry per database file. The two function names are only log prefixes, while create and drop
// are executed in list order by Run.
struct FileSchema {
    const char* name;
    const char* create_function;
    const char* drop_function;
    std::vector<Statement> create;
    std::vector<Statement> drop;
};

const FileSchema& Schema(DatabaseSchema::File file)
{
    // The array is indexed directly by File, so its entries must stay in the enum's order: core,
    // device, module, product. It is a function-local static, so it is built once, on first use.
    static const FileSchema schemas[] = {
        {"core.db",
         "InitCoreDBAndTables",
         "DropCoreDBAndTables",
         {
             {"CREATE TABLE PROPERTY", "CREATE TABLE PROPERTY(KEY TEXT PRIMARY KEY NOT NULL,VALUE TEXT)"},
             {"CREATE CORE TABLE GATEWAY", "CREATE TABLE GATEWAY(KEY TEXT PRIMARY KEY NOT NULL,VALUE TEXT)"},
             {"CREATE CORE TABLE PAIRING",
              "create TABLE PAIRING(id INTEGER PRIMARY KEY autoincrement,pairing_id INTEGER NOT NULL,"
              "pairing_signature TEXT NOT NULL,create_date TEXT,state INTEGER)"},
             {"CREATE TABLE TICKETS", "create TABLE TICKETS(id INTEGER PRIMARY KEY autoincrement,ticket INTEGER NULL,"
                                      "state INTEGER,create_date TEXT,verify_date TEXT);"},
             {"CREATE DEVICE TABLE V_DEVICES", kVDevicesTable},
         },
         {
             {"DROP TABLE PROPERTY", "DROP TABLE PROPERTY"},
             {"DROP CORE TABLE GATEWAY", "DROP TABLE GATEWAY"},
             {"DROP CORE TABLE PAIRING", "DROP TABLE PAIRING"},
             {"DROP TABLE TICKETS", "DROP TABLE TICKETS"},
             {"DROP DEVICE TABLE V_DEVICES", "DROP TABLE V_DEVICES"},
         }},
        {"device.db",
         "InitDeviceDBAndTables",
         "DropDeviceDBAndTables",
         {
             {"CREATE DEVICE TABLE DEVICES",
              "CREATE TABLE DEVICES(id INTEGER PRIMARY KEY autoincrement,mac TEXT NOT NULL,product_id TEXT NOT NULL,"
              "product_name TEXT,name TEXT,device_id INTEGER,device_key TEXT,state INTEGER,paired INTEGER)"},
             {"CREATE DEVICE TABLE TICKETS",
              "create TABLE TICKETS(id INTEGER PRIMARY KEY autoincrement,product_id TEXT NOT NULL,mac TEXT NOT NULL,"
              "ticket INTEGER NOT NULL,state INTEGER,create_date TEXT,verify_date TEXT)"},
             {"CREATE DEVICE TABLE V_DEVICES", kVDevicesTable},
         },
         {
             {"DROP DEVICE TABLE DEVICES", "DROP TABLE DEVICES"},
             {"DROP DEVICE TABLE TICKETS", "DROP TABLE TICKETS"},
             {"DROP DEVICE TABLE V_DEVICES", "DROP TABLE V_DEVICES"},
         }},
        {"module.db",
         "InitModuleDBAndTables",
         "DropModuleDBAndTables",
         {
             {"CREATE MODULE TABLE CATEGORY",
              "create TABLE CATEGORY(id INTEGER PRIMARY KEY,parent_id INTEGER NOT NULL,type INTEGER NOT NULL,"
              "name TEXT,extend_data TEXT,devices TEXT,createdate TEXT)"},
             {"CREATE MODULE TABLE TRIGGER", "create TABLE TRIGGER(id INTEGER PRIMARY KEY,enable INTEGER NOT NULL,"
                                             "name TEXT,extend_data TEXT,settings TEXT,createdate TEXT)"},
             {"CREATE MODULE TABLE CATEGORY_DEVICE",
              "create TABLE CATEGORY_DEVICE(id INTEGER PRIMARY KEY autoincrement,category_id INTEGER NOT NULL,"
              "device_mac TEXT NOT NULL,device_product_id TEXT NOT NULL)"},
         },
         {
             {"DROP MODULE TABLE CATEGORY", "DROP TABLE CATEGORY"},
             {"DROP MODULE TABLE TRIGGER", "DROP TABLE TRIGGER"},
             {"DROP MODULE TABLE CATEGORY_DEVICE", "DROP TABLE CATEGORY_DEVICE"},
         }},
        {"product.db",
         "InitProductDBAndTables",
         "DropProductDBAndTables",
         {
             {"CREATE PRODUCT TABLE PRODUCTS", "create TABLE PRODUCTS(product_id TEXT PRIMARY KEY NOT NULL,"
                                               "product_name NTEXT,datapoints NTEXT,datapoints_update_time INTEGER)"},
         },
         {
             {"DROP PRODUCT TABLE PRODUCTS", "DROP TABLE PRODUCTS"},
         }},
    };
    // No range check. A value outside the four enumerators would read past the array.
    return schemas[file];
}

// Closes the short-lived connection of one schema run.
class Connection {
public:
    Connection() = default;
    // Runs on every exit path of Run, including a failed open, so the handle is released exactly
    // once.
    ~Connection() { sqlite3_close_v2(db_); }
    // Copying is deleted because two copies would both close the same handle.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Hands the handle's address to the opening call so it can store the new connection directly
    // into db_.
    sqlite3** out() { return &db_; }
    sqlite3* get() const { return db_; }

private:
    // Starts null, so the destructor is harmless when no open was ever attempted.
    sqlite3* db_ = nullptr;
};

} // namespace

const char* DatabaseSchema::FileName(File file) { return Schema(file).name; }

const std::vector<Statement>& DatabaseSchema::CreateStatements(File file) { return Schema(file).create; }

const std::vector<Statement>& DatabaseSchema::DropStatements(File file) { return Schema(file).drop; }

std::string DatabaseSchema::DatabaseDirectory(const std::string& app_dir)
{
    Property* property = Property::GetInstance();
    std::string db_path;
    // An empty "db.path" is treated the same as an unset one.
    property->GetProperty(PropertyKey::kDbPath, db_path, "");
    if (!db_path.empty()) {
        return db_path;
    }
    std::string base = app_dir;
    if (base.empty()) {
        // The "app.path" property is consulted only when the caller gave no app_dir.
        property->GetProperty(PropertyKey::kAppPath, base, ".");
    }
    // The second empty check covers an "app.path" property that is set but empty. Example: app_dir
    // "" with "app.path" "/opt/gw" gives "/opt/gw/db".
    return (base.empty() ? std::string(".") : base) + "/db";
}

std::string DatabaseSchema::FilePath(File file, const std::string& app_dir)
{
    return DatabaseDirectory(app_dir) + "/" + FileName(file);
}

bool DatabaseSchema::MakeDirectory(const std::string& path)
{
    // Each pass takes the prefix up to the next slash, so "/var/gw/db" creates "/var", then
    // "/var/gw", then "/var/gw/db". Starting the search at 1 skips the leading slash of an
    // absolute path. When no slash is left, npos makes substr take the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        // An existing level (EEXIST) is fine and the walk goes on. Empty prefixes, as from an
        // empty path, are skipped, and an empty path returns true.
        if (!part.empty() && mkdir(part.c_str(), 0775) != 0 && errno != EEXIST) {
            return false;
        }
        // The check comes after mkdir so that the full path itself is created on the last pass.
        if (slash == std::string::npos) {
            return true;
        }
    }
}

int DatabaseSchema::Run(const std::string& path, bool create, const char* function, const std::vector<Statement>& list)
{
    Connection db;
    std::string error;
    // create is true only for CreateTables. DropTables passes false so the open does not bring a
    // missing file into existence.
    if (BasicDatabase::OpenConnection(path, create, db.out(), error) != SQLITE_OK) {
        XLOG_ERROR("%s Can't open database: %s", function, error.c_str());
        return ZARNI_ERR_DB_CANNOT_OPEN;
    }
    // Statements run in list order on the same connection. A failed one is logged as a warning and
    // the next still runs.
    for (const Statement& statement : list) {
        if (BasicDatabase::ExecPlain(db.get(), statement.sql, error)) {
            XLOG_INFO("%s Operation done successfully", statement.label);
        } else {
            XLOG_WARN("%s SQL error: %s", statement.label, error.c_str());
        }
    }
    // Statement errors never reach the caller. Only an open failure yields a nonzero return.
    return 0;
}

int DatabaseSchema::CreateTables(File file, const std::string& db_dir)
{
    // The directory chain is created before the open, so the first run on an empty device can
    // create its file.
    if (!MakeDirectory(db_dir)) {
        XLOG_ERROR("%s Can't open database: cannot create directory %s", Schema(file).create_function,
                   db_dir.c_str());
        return ZARNI_ERR_DB_CANNOT_OPEN;
    }
    return Run(db_dir + "/" + FileName(file), true, Schema(file).create_function, Schema(file).create);
}

int DatabaseSchema::DropTables(File file, const std::string& db_dir)
{
    return Run(db_dir + "/" + FileName(file), false, Schema(file).drop_function, Schema(file).drop);
}

int DatabaseSchema::DropAll(const std::string& db_dir, bool reset_subdevices)
{
    int result = 0;
    // The break below relies on kCore being first. Every entry after it is a sub-device file, so
    // once the switch is off nothing further is dropped.
    const File order[] = {kCore, kDevice, kProduct, kModule};
    for (File file : order) {
        if (file != kCore && !reset_subdevices) {
            break;
        }
        // A failure on one file is logged and remembered, but the later files are still dropped.
        if (DropTables(file, db_dir) != 0) {
            XLOG_ERROR("%s failed", Schema(file).drop_function);
            result = ZARNI_ERR_DB_CANNOT_OPEN;
        }
    }
    return result;
}

// These four wrappers re-read the properties on each call through DatabaseDirectory, so a changed
// "db.path" takes effect immediately.
int DatabaseSchema::InitCoreDBAndTables(const std::string& app_dir)
{
    return CreateTables(kCore, DatabaseDirectory(app_dir));
}

int DatabaseSchema::InitDeviceDBAndTables(const std::string& app_dir)
{
    return CreateTables(kDevice, DatabaseDirectory(app_dir));
}

int DatabaseSchema::InitModuleDBAndTables(const std::string& app_dir)
{
    return CreateTables(kModule, DatabaseDirectory(app_dir));
}

int DatabaseSchema::InitProductDBAndTables(const std::string& app_dir)
{
    return CreateTables(kProduct, DatabaseDirectory(app_dir));
}

int DatabaseSchema::InitDBAndTables(const std::string& app_dir)
{
    XLOG_INFO("Initiate GW db...");
    int result = 0;
    const File order[] = {kCore, kDevice, kProduct, kModule};
    for (File file : order) {
        // Every file is attempted even after one fails to open.
        int rc = CreateTables(file, DatabaseDirectory(app_dir));
        // Keeps the first nonzero code, so a later success cannot mask an earlier failure.
        result = result == 0 ? rc : result;
    }
    return result;
}

int DatabaseSchema::DropCoreDBAndTables(const std::string& app_dir)
{
    return DropTables(kCore, DatabaseDirectory(app_dir));
}

int DatabaseSchema::DropDeviceDBAndTables(const std::string& app_dir)
{
    return DropTables(kDevice, DatabaseDirectory(app_dir));
}

int DatabaseSchema::DropModuleDBAndTables(const std::string& app_dir)
{
    return DropTables(kModule, DatabaseDirectory(app_dir));
}

int DatabaseSchema::DropProductDBAndTables(const std::string& app_dir)
{
    return DropTables(kProduct, DatabaseDirectory(app_dir));
}

int DatabaseSchema::DropDBAndTables(const std::string& app_dir)
{
    XLOG_INFO("Drop GW db...");
    if (app_dir.empty()) {
        XLOG_INFO("Use Default path");
    } else {
        XLOG_INFO("Use path: %s", app_dir.c_str());
    }
    // Any nonzero property value means the sub-device files are dropped too, and the value
    // defaults to 1 when the property is absent.
    int reset_subdevices = 1;
    Property::GetInstance()->GetProperty(PropertyKey::kResetSubDevicesOnOff, reset_subdevices, 1);
    return DropAll(DatabaseDirectory(app_dir), reset_subdevices != 0);
}
