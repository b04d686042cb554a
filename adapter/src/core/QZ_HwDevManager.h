#pragma once

#include <map>
#include <string>

#include "QZRoomId.h"

// The record of the adapter's own room on the hub: a JSON array of
// {"roomid", "name"} objects.
class QZ_HwDevManager {
public:
    explicit QZ_HwDevManager(std::string path) : path_(std::move(path)) {}

    // Fills rooms (id -> room). 0, or -1 when the file is missing or holds no room.
    int loadroomid(std::map<std::string, QZRoomId>& rooms) const;
    // Rewrites the file from rooms, replacing it whole. 0 or -1.
    int saveroomid(const std::map<std::string, QZRoomId>& rooms) const;

    static constexpr size_t kMaxFileBytes = 64 * 1024;

private:
    std::string path_;
};
