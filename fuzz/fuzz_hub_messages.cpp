// Feeds the hub's byte stream to the adapter core, with the hub link working
// and nothing connected: the frame splitter, the reading of each frame the way
// the hub link reads it, and every hub answer and push the core handles (the
// bound list, full syncs, new devices, joins, status events, online pushes,
// deletions, rooms). What the core hands on must be sound: messages to the
// gateway are objects on the plug-in's topics naming devices by their sn, and
// requests to the hub name an opcode, a node and a requester. A value of the
// wrong type must never throw out of a handler. The input is the stream.
// fuzz-include: adapter/src/core adapter/src/devices adapter/src/gateway adapter/src/hub
// fuzz-include: adapter/src/lib/hub adapter/src/lib/mqtt adapter/src/lib/util adapter/src/process
// fuzz-libs: tarvomelora_core -lACE -lpaho-mqtt3as -lcrypto -ljsoncpp -I/usr/include/jsoncpp

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Record.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "CheckedJson.h"
#include "FrameSplitter.h"
#include "MQ_CCU_Adapter.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// How the JSON library's errors begin.
const char* const kJsonErrors[] = {"in Json::",         "Value is not convertible", "Type is not convertible",
                                   "LargestInt out of", "LargestUInt out of",       "double out of"};

// Formats every log line, so that its arguments are read, and drops it. A
// line that is an error of the JSON library (what a handler's safety net
// logs) means a handler used a value without checking its type and was cut
// short; the hub's own texts stand only inside lines, never at their start.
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
        const std::string line = record.msg_data();
        const size_t prefix = line.find("# ");
        const size_t text = prefix == std::string::npos ? 0 : prefix + 2;
        for (const char* error : kJsonErrors) {
            Check(line.compare(text, strlen(error), error) != 0);
        }
    }
};

const std::set<std::string> kGatewayTopics = {"/device/new",    "/device/sync",        "/device/left",
                                              "/deviceoffline", "/devicestatechange", "/devices"};

const std::set<std::string> kHubOpcodes = {"SWITCH",          "SETUP_NODE",        "SET_CENTRAL_AC_INDOOR_UNIT",
                                           "SET_CENTRAL_AC_GW", "DEL_DEVICE",       "DEL_CENTRAL_AC_GW"};

// A device named to the gateway: its sn, which has no separators and no
// lower-case letters.
void CheckSn(const Json::Value& device, const char* key)
{
    if (!device.isMember(key)) {
        return;
    }
    Check(device[key].isString());
    for (char c : device[key].asString()) {
        Check(c != ':' && !(c >= 'a' && c <= 'z'));
    }
}

// The core as it is, with what it hands to the gateway link and to the
// request queue checked and dropped.
class CheckedAdapter : public MQ_CCU_Adapter {
public:
    using MQ_CCU_Adapter::MQ_CCU_Adapter;

    int publishToGateway(const std::string& topic, const Json::Value& message) override
    {
        Check(kGatewayTopics.count(topic) != 0 && message.isObject());
        CheckSn(message, "mac");
        CheckSn(message, "dev_id");
        for (const Json::Value& device : message["devices"]) {
            Check(device.isObject());
            CheckSn(device, "mac");
        }
        Json::Value back;
        Check(CheckedJson::parse(CheckedJson::compact(message), back) && back == message);
        return 0;
    }

    int sendReqToCcu(const std::string& opcode, const std::string& nodeid, const Json::Value& arg,
                     const std::string& requester) override
    {
        Check(kHubOpcodes.count(opcode) != 0 && !nodeid.empty() && !requester.empty());
        Check(!CheckedJson::compact(arg).empty());
        return 0;
    }
};

// One frame as the hub link hands it on: an object with the three texts and
// an "arg"; the link keeps the hub's own status messages to itself.
void Deliver(CheckedAdapter& adapter, const std::string& frame)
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
        !CheckedJson::getString(msg, "status", status) || !msg.isMember("arg") || opcode == "SET_HOMEBRIDGE_STATUS") {
        return;
    }
    adapter.onRecvMsg(nodeid, opcode, msg["arg"], status);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckingLog::Install();
    AdapterOptions options;
    // Nothing the core may write lands anywhere.
    options.root = "/dev/null";
    CheckedAdapter adapter(options);
    adapter.onClientStatusChanged(WORKING);
    FrameSplitter splitter;
    FrameSplitter::Result result = splitter.feed(reinterpret_cast<const char*>(data), size);
    for (const std::string& frame : result.frames) {
        Deliver(adapter, frame);
    }
    return 0;
}
