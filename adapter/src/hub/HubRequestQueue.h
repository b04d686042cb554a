#pragma once

#include <json/json.h>

#include <string>

// The paced queue of requests to the hub.
class HubRequestQueue {
public:
    // 0 when queued, -1 when the queue refused it.
    virtual int sendReqToCcu(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                             const std::string& requester) = 0;

protected:
    ~HubRequestQueue() = default;
};
