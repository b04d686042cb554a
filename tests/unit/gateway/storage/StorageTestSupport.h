#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "XLog.h"

// Points the database location at a fresh directory and captures the log,
// putting both back afterwards.
class StorageEnvironment {
public:
    StorageEnvironment();
    ~StorageEnvironment();
    StorageEnvironment(const StorageEnvironment&) = delete;
    StorageEnvironment& operator=(const StorageEnvironment&) = delete;

    const std::string& db_dir() const { return dir_.path(); }
    std::string File(const std::string& name) const { return dir_.File(name); }
    static const std::vector<std::string>& LogLines();
    static bool LogContains(const std::string& text);

private:
    TempDir dir_;
    XLog log_;
};

bool FileExists(const std::string& path);
// The names of the user tables of a database file, sorted.
std::vector<std::string> TableNames(const std::string& path);
// The first column of the first row of a query, "" when none; "<error>" when
// the file or the query fails.
std::string QueryText(const std::string& path, const std::string& sql);
