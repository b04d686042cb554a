#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "GatewayPublisher.h"
#include "HubRequestQueue.h"

// Stands in for the gateway link and the hub queue: records what the device
// mapping hands them.
class RecordingOutput : public GatewayPublisher, public HubRequestQueue {
public:
    struct Publication {
        std::string topic;
        Json::Value message;
    };
    struct Request {
        std::string opcode;
        std::string nodeid;
        Json::Value arg;
        std::string requester;
    };

    int publishToGateway(const std::string& topic, const Json::Value& message) override
    {
        if (brokerDown) {
            return -1;
        }
        publications.push_back({topic, message});
        return 0;
    }
    int sendReqToCcu(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                     const std::string& requester) override
    {
        requests.push_back({opcode, nodeid, arg, requester});
        return 0;
    }

    // Publications fail as they do while the broker link is down.
    bool brokerDown = false;
    std::vector<Publication> publications;
    std::vector<Request> requests;
};
