#pragma once

#include <string>

// Whether the database directory can take writes at all. SQLite opens a file
// on a read-only or full file system without complaint and fails only at the
// first write, long after the gateway has started on defaults; a probe at
// start turns that into one clear error.
class StorageProbe {
public:
    // Room the probe asks for: the four databases and their journals at start.
    static constexpr size_t kProbeBytes = 64 * 1024;

    // 0 when a file of kProbeBytes could be written, flushed and removed in
    // dir; otherwise -1 and why in error.
    static int CheckWritable(const std::string& dir, std::string& error);
};
