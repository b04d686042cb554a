#pragma once

#include <string>

// Where the files of the source tree are for a test: under ZARNI_SOURCE_DIR
// (set by ctest), else where this file was compiled from.
class SourceTree {
public:
    // relative is a path below the top of the tree, such as "tools/common".
    static std::string Path(const std::string& relative);
};
