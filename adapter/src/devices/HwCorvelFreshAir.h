#pragma once

#include "QZChannelDev.h"

// A fresh-air panel: fan speed, on, mode (0 manual, 1 automatic), current
// temperature in tenths, shutdown delay and filter times.
class HwCorvelFreshAir : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;

    std::string fan = "1";
    bool on = true;
    int mode = 1;
    std::string current = "100";
    int downtime = 0;
    int totalTime = 4000;
    int leftTime = 4000;
    int workTime = 0; // hours the filter has run
};
