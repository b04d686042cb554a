#pragma once

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ControlPortClient.h"
#include "TempDir.h"

// The hub vendor's control service stand-in, run as a child process and
// driven through its JSON-lines control port.
class HubStandIn {
public:
    explicit HubStandIn(std::vector<std::string> extraArgs = {});
    ~HubStandIn();

    bool Start();
    void Stop();
    int port() const { return port_; }

    // One control command; the answer (its "ok" member tells success).
    Json::Value Call(const std::string& cmd, Json::Value args = Json::Value(Json::objectValue));
    // The requests with this opcode once there are count of them after seq
    // since; empty when they do not come within timeoutSeconds.
    Json::Value WaitRequests(const std::string& opcode, int count, int since = 0, double timeoutSeconds = 10);
    // Requests recorded after seq since; all opcodes when opcode is empty.
    Json::Value Requests(const std::string& opcode, int since = 0);
    // The first request with this opcode after seq since that matches; null
    // when none comes within timeoutMs.
    Json::Value WaitRequest(const std::string& opcode, const std::function<bool(const Json::Value&)>& match,
                            int since = 0, int timeoutMs = 10000);
    // The sequence number of the last request recorded so far.
    int LastSeq();

private:
    TempDir dir_;
    std::vector<std::string> extraArgs_;
    ChildProcess process_;
    int port_ = 0;
    ControlPortClient control_;
};
