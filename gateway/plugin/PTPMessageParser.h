#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>
#include <vector>

#include "PTPMessages.h"

// Reads the JSON documents that plug-ins publish. Each reader checks the
// whole document before it fills anything: on false the output is left as
// it was and error holds one log line naming the first fault (a missing or
// mistyped member, a text or array over its bound, a value out of range).
// The device lists are checked entry by entry instead (see ReadDeviceList).
//
// Public so that the core can read a device list or a sync handed to it
// through its programming interface the same way.
class PTPMessageParser {
public:
    static constexpr size_t kMaxPayloadBytes = 256 * 1024;
    static constexpr size_t kMaxDevices = 1024;
    // A device has at most 256 datapoints, one per wire index.
    static constexpr size_t kMaxDataPoints = 256;
    static constexpr size_t kMaxIdentifierLength = 64;
    static constexpr size_t kMaxNameLength = 255;
    static constexpr size_t kMaxShortTextLength = 64;
    static constexpr size_t kMaxTextLength = 1024;
    // The Base64 text of the longest byte array a datapoint takes.
    static constexpr size_t kMaxValueTextLength = 5460;
    static constexpr size_t kMaxCustomTypeLength = 9;
    // A custom message body must stay below this.
    static constexpr size_t kCustomBodyLimit = 1024;

    // The payload must be a JSON object of at most kMaxPayloadBytes.
    static bool ParseDocument(const char* payload, size_t length, Json::Value& document, std::string& error);

    static bool ReadKeepAlive(const Json::Value& document, PTPKeepAlive& out, std::string& error);
    // "/devices" and "/device/sync" are read entry by entry: false (out
    // left alone) only when the document has no "devices" array within its
    // bound. Otherwise out holds the entries that could be read, in order,
    // and skipped the fault of each entry left out, so that one bad device
    // costs that device only.
    static bool ReadDeviceList(const Json::Value& document, std::vector<PTPDeviceRecord>& out,
                               std::vector<std::string>& skipped, std::string& error);
    static bool ReadNewDevice(const Json::Value& document, PTPDeviceRecord& out, std::string& error);
    static bool ReadDeviceSync(const Json::Value& document, std::vector<PTPDeviceRecord>& out,
                               std::vector<std::string>& skipped, std::string& error);
    // One device in the form of a sync entry.
    static bool ReadDeviceStateChange(const Json::Value& document, PTPDeviceRecord& out, std::string& error);
    static bool ReadDeviceLeft(const Json::Value& document, std::string& product_id, std::string& mac,
                               std::string& error);
    static bool ReadDeviceOffline(const Json::Value& document, std::string& mac, std::string& error);
    static bool ReadOptResult(const Json::Value& document, PTPOptResult& out, std::string& error);
    static bool ReadFirmwareCheck(const Json::Value& document, PTPFirmwareCheck& out, std::string& error);
    static bool ReadFirmwareReport(const Json::Value& document, PTPFirmwareReport& out, std::string& error);
    static bool ReadCustomMessage(const Json::Value& document, PTPCustomMessage& out, std::string& error);
    static bool ReadPTPOOptResult(const Json::Value& document, PTPOOptResult& out, std::string& error);
    static bool ReadOptEvent(const Json::Value& document, PTPOptEvent& out, std::string& error);

    // The text form of a datapoint value (see PTPDataPointUpdate).
    static std::string ValueText(const Json::Value& value);
};
