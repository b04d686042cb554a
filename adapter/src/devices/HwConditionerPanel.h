#pragma once

#include "QZChannelDev.h"

// A fan-coil panel or wired controller: on, fan ("0" auto to "3" high),
// temperatures in tenths, mode ("1" cold to "4" dehumidify) and timed shutdown.
class HwConditionerPanel : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;

    bool on = true;
    std::string fan = "0";
    std::string current = "100";
    std::string target = "100";
    std::string mode = "1";
    int downtime = 0;
    bool enable = true;
    bool lock = false; // the panel's keys locked
};
