#pragma once

#include <string>

// The adapter's own room on the hub.
struct QZRoomId {
    std::string roomid;
    std::string name;
};
