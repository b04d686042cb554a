#pragma once

#include <string>
#include <vector>

// The four database files of the gateway, where they lie, and the tables in
// each. Table creation and drop run one statement at a time on a connection
// of their own; a statement that fails (a table that exists already, or one
// that is gone) is logged and the next one runs.
class DatabaseSchema {
public:
    enum File { kCore, kDevice, kModule, kProduct };

    struct Statement {
        const char* label;
        const char* sql;
    };

    static const char* FileName(File file);
    static const std::vector<Statement>& CreateStatements(File file);
    static const std::vector<Statement>& DropStatements(File file);

    // The property "db.path" when set; otherwise the "db" folder of app_dir,
    // or of the property "app.path" when app_dir is empty ("." when unset).
    static std::string DatabaseDirectory(const std::string& app_dir = "");
    static std::string FilePath(File file, const std::string& app_dir = "");

    // In an explicit directory (created when missing for CreateTables; a
    // missing file is not created by DropTables). 0, or -133 when the file
    // cannot be opened.
    static int CreateTables(File file, const std::string& db_dir);
    static int DropTables(File file, const std::string& db_dir);
    // Drops the core tables and, with reset_subdevices, the device, product
    // and module tables too. 0, or -133 when a file could not be opened.
    static int DropAll(const std::string& db_dir, bool reset_subdevices);

    // The same at the location given by DatabaseDirectory(app_dir).
    static int InitCoreDBAndTables(const std::string& app_dir = "");
    static int InitDeviceDBAndTables(const std::string& app_dir = "");
    static int InitModuleDBAndTables(const std::string& app_dir = "");
    static int InitProductDBAndTables(const std::string& app_dir = "");
    static int InitDBAndTables(const std::string& app_dir = "");
    static int DropCoreDBAndTables(const std::string& app_dir = "");
    static int DropDeviceDBAndTables(const std::string& app_dir = "");
    static int DropModuleDBAndTables(const std::string& app_dir = "");
    static int DropProductDBAndTables(const std::string& app_dir = "");
    // Drops as DropAll, with the switch from the property
    // "reset_subdevices.onoff" (default 1).
    static int DropDBAndTables(const std::string& app_dir = "");

private:
    static int Run(const std::string& path, bool create, const char* function, const std::vector<Statement>& list);
    static bool MakeDirectory(const std::string& path);
};
