#pragma once

#include <json/json.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "GatewayPublisher.h"
#include "QZ_OTA.h"

// The adapter's own firmware: the nightly check with the gateway, the
// gateway's operation calls, and its answer that may start a self-upgrade.
class qz_PTPO {
public:
    qz_PTPO(GatewayPublisher& publisher, QZ_OTA& ota);
    ~qz_PTPO();
    qz_PTPO(const qz_PTPO&) = delete;
    qz_PTPO& operator=(const qz_PTPO&) = delete;

    // Starts the hourly check thread (a check is published in the 2 o'clock hour).
    int init(const std::string& gwId);
    void stop();

    void handle_Ptpo_optcall(const Json::Value& payload, const std::string& pushTopic);
    void handle_check_result(const Json::Value& payload);

    static Json::Value firmwareCheck(int msgId, const Json::Value& mac, const Json::Value& productId);

    static constexpr int kVersion = 1051;
    static constexpr const char* kProductId = "1603bcc0b2ca03e91603bcc0b2cab201";
    static constexpr int kCheckPeriodSeconds = 3600;
    static constexpr int kCheckHour = 2;

private:
    void checkLoop();

    GatewayPublisher& publisher_;
    QZ_OTA& ota_;
    std::string gwId_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};
