/*
 * Builds run-time file paths from QHB_RUN_DIR, falling back to /tmp when it is unset.
 */
#include "RunDirectory.h"

#include <cstdlib>

std::string RunDirectory::DirectoryIn(const char* variable)
{
    const char* dir = getenv(variable);
    if (!dir || !*dir) {
        return "";
    }
    std::string path = dir;
    // A lone "/" is kept, while "/var/run//" becomes "/var/run".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string RunDirectory::Path()
{
    std::string path = DirectoryIn("QHB_RUN_DIR");
    return path.empty() ? "/tmp" : path;
}

std::string RunDirectory::File(const std::string& name) { return Path() + "/" + name; }
