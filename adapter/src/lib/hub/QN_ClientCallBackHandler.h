#pragma once

#include <json/json.h>

#include <string>

// States of the hub link; the numbers are those reported to the handler.
enum ClientStatus {
    UNINIT = 0,
    INITING = 1,
    INIT_FINISH = 2,
    FIND_CCU_IP = 3,
    LINK_BUILDING = 4,
    LINK_BUILD_OK = 5,
    LINK_BUILD_FAILED = 6,
    LINK_BROKEN = 7,
    LOGINING = 8,
    LOGIN_FINISH_OK = 9,
    LOGIN_FINISH_FAILED = 10,
    WORKING = 11,
    STOP = 12,
};

// What the hub link reports; called on the link's own thread.
class QN_ClientCallBackHandler {
public:
    virtual ~QN_ClientCallBackHandler() = default;
    virtual void onClientStatusChanged(ClientStatus status) = 0;
    virtual void onRecvMsg(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                           const std::string& status) = 0;
};
