/*
 * Wipes the gateway's databases from a process that has no property store. ClearAll reads the
 * sub-device switch from the settings file and the directory from ResolveDirectory, then passes
 * both to ClearDirectory. ClearDirectory first empties the tables through DatabaseSchema::DropAll
 * and then unlinks each file, with its SQLite side files, through DeleteDatabaseFile.
 */
#include "DatabaseReset.h"

#include <unistd.h>

#include <cerrno>

#include "DatabaseSchema.h"
#include "GatewaySettings.h"
#include "SettingKeys.h"
#include "XLog.h"

std::string DatabaseReset::ResolveDirectory(const std::string& app_path, const std::string& config_path,
                                            const std::string& db_path_override)
{
    // An explicit override wins even when a settings file exists, so the settings file is not
    // opened at all in that case.
    if (!db_path_override.empty()) {
        return db_path_override;
    }
    GatewaySettings settings(GatewaySettings::ConfigDirectory(app_path, config_path));
    std::string db_path;
    // A positive return is taken to mean the key was found; any other return falls through to the
    // default directory.
    if (settings.GetApplicationSettings(SettingsKey::kDbPath, db_path, "") > 0) {
        return db_path;
    }
    // Example: app_path "" gives "./db", and app_path "/opt/gw" gives "/opt/gw/db".
    return (app_path.empty() ? std::string(".") : app_path) + "/db";
}

int DatabaseReset::ClearAll(const std::string& app_path, const std::string& config_path,
                            const std::string& db_path_override)
{
    GatewaySettings settings(GatewaySettings::ConfigDirectory(app_path, config_path));
    // Any nonzero value counts as on, so only an explicit 0 keeps the sub-device files.
    bool reset_subdevices = settings.GetApplicationSettings(SettingsKey::kResetSubDevicesOnOff, 1) != 0;
    return ClearDirectory(ResolveDirectory(app_path, config_path, db_path_override), reset_subdevices);
}

int DatabaseReset::ClearDirectory(const std::string& db_dir, bool reset_subdevices)
{
    XLOG_INFO("Drop GW db...");
    XLOG_INFO("Use path: %s", db_dir.c_str());
    // The return of DropAll is not used. The result of ClearDirectory reflects file deletion only,
    // so tables that could not be dropped still count as success once their files are gone.
    DatabaseSchema::DropAll(db_dir, reset_subdevices);

    XLOG_INFO("Try delete All DB...");
    struct Target {
        DatabaseSchema::File file;
        const char* tag;
    };
    // This order only decides the log and unlink sequence. Each entry is handled independently, so
    // a failure on one file does not stop the others.
    const Target targets[] = {
        {DatabaseSchema::kCore, "core"},
        {DatabaseSchema::kDevice, "device"},
        {DatabaseSchema::kModule, "module"},
        {DatabaseSchema::kProduct, "product"},
    };
    int result = 0;
    for (const Target& target : targets) {
        std::string path = db_dir + "/" + DatabaseSchema::FileName(target.file);
        // With the switch off, device.db, module.db and product.db are left untouched and do not
        // affect the result.
        if (target.file != DatabaseSchema::kCore && !reset_subdevices) {
            XLOG_INFO("%s db kept:%s", target.tag, path.c_str());
            continue;
        }
        XLOG_INFO("%s db path:%s", target.tag, path.c_str());
        if (DeleteDatabaseFile(path)) {
            XLOG_INFO("%s db delete suc!", target.tag);
        } else {
            XLOG_ERROR("%s db delete fail!", target.tag);
            // The loop keeps going after a failure, so every file due for deletion is still tried
            // once.
            result = -1;
        }
    }
    return result;
}

bool DatabaseReset::DeleteDatabaseFile(const std::string& path)
{
    bool gone = true;
    // All four names are tried even after one fails. A leftover "-wal" must not survive just
    // because the main file could not be removed.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::string name = path + suffix;
        // A file that does not exist counts as gone, so a database that never had a journal, or
        // was already deleted, is not a failure.
        if (unlink(name.c_str()) != 0 && errno != ENOENT) {
            gone = false;
        }
    }
    return gone;
}
