#pragma once

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Record.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "CheckedJson.h"
#include "MQ_CCU_Adapter.h"

// The adapter core under a fuzz target: what it hands to the gateway link
// and to the hub request queue is checked and dropped, and so is every log
// line.
namespace checked_adapter {

inline void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// Formats every log line, so that its arguments are read, and drops it. A
// line that is an error of the JSON library (what a handler's safety net
// logs) means a handler used a value without checking its type and was cut
// short; the hub's and the gateway's own texts stand only inside lines,
// never at their start.
class CheckingLog : public ACE_Log_Msg_Callback {
public:
    static void Install()
    {
        static CheckingLog log;
        ACE_Log_Msg* msg = ACE_LOG_MSG;
        msg->msg_callback(&log);
        msg->clr_flags(ACE_Log_Msg::STDERR | ACE_Log_Msg::SYSLOG | ACE_Log_Msg::OSTREAM);
        msg->set_flags(ACE_Log_Msg::MSG_CALLBACK);
        msg->priority_mask(LM_DEBUG | LM_INFO | LM_NOTICE | LM_WARNING | LM_ERROR, ACE_Log_Msg::PROCESS);
    }

    void log(ACE_Log_Record& record) override
    {
        // How the JSON library's errors begin.
        static const char* const kJsonErrors[] = {"in Json::",         "Value is not convertible",
                                                  "Type is not convertible", "LargestInt out of",
                                                  "LargestUInt out of", "double out of"};
        const std::string line = record.msg_data();
        const size_t prefix = line.find("# ");
        const size_t text = prefix == std::string::npos ? 0 : prefix + 2;
        for (const char* error : kJsonErrors) {
            Check(line.compare(text, strlen(error), error) != 0);
        }
    }
};

// A device named to the gateway: its sn, which has no separators and no
// lower-case letters.
inline void CheckSn(const Json::Value& device, const char* key)
{
    if (!device.isMember(key)) {
        return;
    }
    Check(device[key].isString());
    for (char c : device[key].asString()) {
        Check(c != ':' && !(c >= 'a' && c <= 'z'));
    }
}

// An opcode as the hub knows them: capitals, digits and underscores.
inline bool WellFormedOpcode(const std::string& opcode)
{
    if (opcode.empty()) {
        return false;
    }
    for (char c : opcode) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

// The core as it is, not opened: its gateway topics are the plug-in's
// suffixes alone. Messages to the gateway must be objects on the topics
// given, naming devices by their sn, and survive a round trip through their
// text; requests to the hub name an opcode among those given (any
// well-formed one without a list), a node and a requester.
class CheckedAdapter : public MQ_CCU_Adapter {
public:
    static constexpr const char* kFirmwareCheck = "/firmware/check";

    CheckedAdapter(const AdapterOptions& options, std::set<std::string> topics, std::set<std::string> opcodes = {})
        : MQ_CCU_Adapter(options), topics_(std::move(topics)), opcodes_(std::move(opcodes))
    {
    }

    using MQ_CCU_Adapter::handleCloudMsg;

    int publishToGateway(const std::string& topic, const Json::Value& message) override
    {
        Check(topics_.count(topic) != 0 && message.isObject());
        if (topic == kFirmwareCheck) {
            // The adapter's own firmware, asked for on the gateway's
            // operation call: its "mac" and "product_id" are the gateway's,
            // echoed as they came.
            Check(message["msg_id"] == 2 && message["current_version"] == qz_PTPO::kVersion);
        } else {
            CheckSn(message, "mac");
            CheckSn(message, "dev_id");
            for (const Json::Value& device : message["devices"]) {
                Check(device.isObject());
                CheckSn(device, "mac");
            }
        }
        Json::Value back;
        Check(CheckedJson::parse(CheckedJson::compact(message), back) && back == message);
        return 0;
    }

    int sendReqToCcu(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                     const std::string& requester) override
    {
        Check(opcodes_.empty() ? WellFormedOpcode(opcode) : opcodes_.count(opcode) != 0);
        Check(!nodeid.empty() && !requester.empty());
        Check(!CheckedJson::compact(arg).empty());
        return 0;
    }

    // One frame as the hub link hands it on: an object with the three texts
    // and an "arg"; the link keeps the hub's own status messages to itself.
    void DeliverHubFrame(const std::string& frame)
    {
        Json::Value msg;
        std::string error;
        if (!CheckedJson::parseObject(frame, msg, error)) {
            return;
        }
        std::string nodeid;
        std::string opcode;
        std::string status;
        if (!CheckedJson::getString(msg, "nodeid", nodeid) || !CheckedJson::getString(msg, "opcode", opcode) ||
            !CheckedJson::getString(msg, "status", status) || !msg.isMember("arg") ||
            opcode == "SET_HOMEBRIDGE_STATUS") {
            return;
        }
        onRecvMsg(nodeid, opcode, msg["arg"], status);
    }

private:
    const std::set<std::string> topics_;
    const std::set<std::string> opcodes_;
};

} // namespace checked_adapter
