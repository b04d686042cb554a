#pragma once

#include <cstdint>
#include <string>

// The request of the platform's HTTP API that a task carries; it is also the
// context handed to the HTTP pool.
enum eRequestDataPointStep {
    REQUEST_STEP_TEMPLATE_LOGIN = 2,
    REQUEST_STEP_TEMPLATE = 3,
    REQUEST_STEP_FIRMWARE_CHECK_LOGIN = 5,
    REQUEST_STEP_FIRMWARE_CHECK = 6,
    REQUEST_STEP_FIRMWARE_REPORT_LOGIN = 7,
    REQUEST_STEP_FIRMWARE_REPORT = 8,
    REQUEST_STEP_UPDATE_NAME = 9,
    REQUEST_STEP_SCENE_TOKEN = 10,
    REQUEST_STEP_SCENE_TOKEN_REFRESH = 11,
};

// One request in flight, with what its answer needs to go on.
struct _tagProductRequest {
    uint16_t taskId = 0;
    std::string productId;
    std::string macHex;
    int deviceId = 0;
    int step = 0;
    int msgId = 0;
    int type = 0;
    int currentVersion = 0;
    int identify = 0;
    int mod = 0;
    int lastVersion = 0;
    int result = 0;
    bool selfReport = false;
    std::string desc;
    std::string startDate;
    std::string endDate;
};
