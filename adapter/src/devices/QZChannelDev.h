#pragma once

#include <json/json.h>

#include <string>

// One controllable channel of a hub device; the kinds below add what their
// status holds.
class QZChannelDev {
public:
    virtual ~QZChannelDev() = default;

    // Reads the hub's status of the node; a null status gives the kind's defaults.
    virtual void applyStatus(const Json::Value& status) = 0;
    // The kind's own fields, for the log.
    virtual Json::Value describe() const = 0;

    std::string operateid;
    std::string nodeid;
    std::string channel;
    std::string devroomid = "-1"; // "-1": not yet placed in a room on the hub
    std::string devname;
};
