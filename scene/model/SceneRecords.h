#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The records of a scene as the platform defines it, and of a device's last
// known state; plain values, copied freely.

// One attribute test: field, compare value, compare type.
struct _XConditionStuction {
    std::string field;
    std::string compare_value;
    std::string compare_type;
};

using _XLimitConditionsListConditionStuction = _XConditionStuction;

// A trigger: "tml" (a device report) or "timer" (a cron time).
struct _XTriggersStuction {
    std::string type;
    std::string xnms;
    std::string product_id;
    std::string thing_id;
    std::string event;
    std::vector<_XConditionStuction> extra_conditions;
    int thing_state = 1;
    std::string cron;
};

// A limit condition: "tml_attribute" (a device's cached state) or
// "time_range" (a window of the local day).
struct _XLimitConditionsListStuction {
    std::string type;
    std::string xnms;
    std::string product_id;
    std::string thing_id;
    std::vector<_XLimitConditionsListConditionStuction> conditions;
    int thing_state = 1;
    std::string clock_begin;
    std::string clock_end;
    std::string week;
};

// An action: "invoke_service", "scene" or "scene_enable".
struct _XActionsListStuction {
    std::string type;
    std::string xnms;
    std::string product_id;
    std::string thing_id;
    std::string service;
    std::map<std::string, std::string> input;
    int thing_state = 1;
    std::string scene_id;
    bool enable = false;
};

struct _XSceneStuction {
    std::string name;
    std::string id;
    int status = -1;
    std::string exec_mode = "cloud";
    std::vector<_XTriggersStuction> triggers;
    std::string conditions_type;
    std::vector<_XLimitConditionsListStuction> limit_conditions;
    std::string actions_exec;
    std::vector<_XActionsListStuction> actions;
};

// A device's report from the gateway, and the cached last known state.
struct _XDeviceThingStatus {
    std::string mac;
    std::string thing_id;
    std::string product_id;
    uint64_t time = 0;
    std::map<std::string, std::string> attributes;
};

// One run of a scene, for the run trace: what started it, when, whether its
// conditions held, and what its actions did.
struct _XSceneRunTrace {
    std::string scene_id;
    // "device", "timer", "execute" or "scene" (run by another scene's action)
    std::string cause;
    int64_t fire_time_ms = 0;
    bool conditions_held = false;
    std::vector<std::string> actions;
};
