#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

// What the plug-in manager hands to the gateway core once a plug-in message
// has been parsed and checked whole. Every text here is bounded, every MAC
// is upper case, and a record exists only when its whole message was
// usable: the receiver never sees half a message.

// One entry of a "datapoints" array. A non-empty name addresses the
// datapoint by name, otherwise index (0..255) does.
//
// The plug-in does not know the datapoint types, so the value is handed on
// in two forms: text is the form XDataPoint::SetValue(const char*) reads
// (a JSON object as its compact text, a string as itself, a boolean as
// "true"/"false", a number in decimal), and value is the JSON as received
// for a receiver that wants the JSON type.
struct PTPDataPointUpdate {
    int index = -1;
    std::string name;
    std::string text;
    Json::Value value;
};

// One device of "/devices", "/device/new", "/device/sync" or
// "/devicestatechange".
struct PTPDeviceRecord {
    std::string product_id;
    std::string mac;
    // Empty when the plug-in gave none.
    std::string name;
    // "/devices" always has one (1 when the plug-in sent none), "/device/new"
    // always 1; a sync has one only when the plug-in sent it. A boolean
    // state counts as 1 (true) or 0 (false).
    std::optional<int> state;
    // The "push" member; the sync-without-push flag is its negation.
    std::optional<bool> push;
    // The "time" member of a sync; empty when none.
    std::string time;
    // A sync whose device carried a "datapoints" array (maybe empty).
    bool has_datapoints = false;
    std::vector<PTPDataPointUpdate> datapoints;
};

// "/device/optresult". An empty MAC means the result is for the apps
// rather than for one device.
struct PTPOptResult {
    int msg_id = 0;
    std::string mac;
    int opt_type = 0;
    int code = 0;
    std::string desc;
};

// "/firmware/check".
struct PTPFirmwareCheck {
    uint16_t msg_id = 0;
    std::string mac;
    std::string product_id;
    int type = 0;
    int current_version = 0;
    int identify = 0;
};

// "/firmware/report": the members the answer needs, and the whole checked
// document for the platform's report (its integer members "type", "mod",
// "identify", "last_version", "current_version", "result" and its text
// members "desc", "start_date", "end_date" are of their type when present).
struct PTPFirmwareReport {
    uint16_t msg_id = 0;
    std::string mac;
    std::string product_id;
    Json::Value document;
};

// "/ptp_custom_msg": type 0 "text", 1 "json", 2 "base64", 3 anything else.
struct PTPCustomMessage {
    int type = 3;
    std::string body;
};

// "/ptp_keepalive" and "/ptpo_keepalive"; the interval is not yet checked
// against its range.
struct PTPKeepAlive {
    int interval = 0;
    std::string address;
};

// PTPO "/optresult"; the message id is read as text, a number included.
struct PTPOOptResult {
    std::string msg_id;
    int code = 0;
};

// PTPO "/optevent".
struct PTPOptEvent {
    int event_code = 0;
    std::optional<std::string> param1;
};

// What the manager must know of the gateway when a PTPO plug-in first
// appears: its connection state and its MAC as hex text.
struct PTPGatewayStatus {
    bool online = false;
    std::string mac;
};
