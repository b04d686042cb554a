#pragma once

#include <string>

// Where the files of the source tree are for a test: under ZARNI_SOURCE_DIR
// (set by ctest), else where this file was compiled from.
class SourceTree {
public:
    // relative is a path below the top of the tree, such as "tools/common".
    static std::string Path(const std::string& relative);
    // The environment entry of a child that runs a program of the tools as a
    // module of the tree: "/usr/bin/python3 -m tools.common.mosquitto".
    static std::string PythonPath();
};
