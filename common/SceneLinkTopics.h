#pragma once

// The topics of the link between the gateway and the scene engine on the
// local broker, the same for both ends.
class SceneLinkTopics {
public:
    static constexpr const char* kConfigGet = "$zarni/gateway/config/get";
    static constexpr const char* kConfigResult = "$zarni/gateway/config/result";
    static constexpr const char* kQhbStatus = "$zarni/scene/qhb/status";
    static constexpr const char* kUpdate = "$zarni/scene/update";
    static constexpr const char* kThingUpdate = "$zarni/scene/device/thing/update";
    static constexpr const char* kThingSet = "$zarni/scene/device/thing/set";
    static constexpr const char* kExecute = "$zarni/scene/execute";
    // The prefix of every topic of the link.
    static constexpr const char* kPrefix = "$zarni/";
};
