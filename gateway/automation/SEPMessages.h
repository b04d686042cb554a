#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ISEPClientNotifyCallback.h"

class XDeviceDataPoint;

// The JSON messages of the scene engine link, both ways: built as the
// scene engine reads them, read as it writes them (on the topics of
// SceneLinkTopics, as lines of JsonText).
class SEPMessages {
public:
    // "token" and "expire_in" only when token is given.
    static Json::Value ConfigResult(const SEPGatewayIdentity& gateway, const std::string& api_host,
                                    const std::string* token, const std::string& expire_in);
    static Json::Value Status(int online);
    static Json::Value Code(unsigned code);
    static Json::Value Execute(int scene_id);
    // One "attribute" member per index the set has, under the datapoint's
    // name with its value text. Indexes it lacks are logged and left out,
    // as are datapoints without a name, which no scene can address.
    static Json::Value ThingUpdate(const std::string& mac_hex, int device_id, const std::string& product_id,
                                   uint64_t time_ms, const XDeviceDataPoint& points, const std::vector<int>& indexes);

    // The "thing_id" of a set: true only for a positive integer, since a
    // device not yet activated has the id 0.
    static bool ThingIdOf(const Json::Value& message, int& device_id);
    // An "attribute" member as a value text: an object as its compact JSON,
    // a string as it is, other values in their text form (numbers in
    // decimal, "true" and "false").
    static std::string ValueText(const Json::Value& value);

private:
    static Json::Value Single(const char* name, const Json::Value& value);
};
