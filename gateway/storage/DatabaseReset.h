#pragma once

#include <string>

// The "clear all" reset. The supervisor runs it in its own process, where the
// property store is empty, so everything it needs comes from its arguments
// and from the settings file the working process reads.
class DatabaseReset {
public:
    // Where the working process keeps its databases: the -d path when given,
    // else DBPath of settings.ini, else "<app path>/db". settings.ini lies in
    // config_path when given, else in "<app path>/conf" (app path "." when
    // empty).
    static std::string ResolveDirectory(const std::string& app_path, const std::string& config_path,
                                        const std::string& db_path_override);

    // Drops the tables and deletes the files in the directory above.
    // ResetSubDevicesOnOff of settings.ini (default 1) decides the extent:
    // 1 clears all four files, 0 only core.db, so that the sub-devices,
    // automations and product templates survive. 0 when every file due for
    // deletion is gone, -1 otherwise.
    static int ClearAll(const std::string& app_path, const std::string& config_path,
                        const std::string& db_path_override);

    // The same in an explicit directory with an explicit switch.
    static int ClearDirectory(const std::string& db_dir, bool reset_subdevices);

private:
    // Deletes a database with its write-ahead log, shared-memory index and
    // rollback journal: a stale log left beside a new file would be replayed
    // into it. true when none of them is left.
    static bool DeleteDatabaseFile(const std::string& path);
};
