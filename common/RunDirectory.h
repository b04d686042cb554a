#pragma once

#include <string>

// Where qhb keeps its run-time files (lock file, supervisor pipe, upgrade
// marker, the local broker's generated configuration): /tmp on a box, the
// directory in QHB_RUN_DIR when set, so that tests and a second installation
// never touch the real ones.
class RunDirectory {
public:
    static std::string Path();
    static std::string File(const std::string& name);
    // The directory named by an environment variable, without a trailing
    // "/"; empty when the variable is unset or empty.
    static std::string DirectoryIn(const char* variable);
};
