#pragma once

#include "QZChannelDev.h"

// Floor heating: on, mode ("0" automatic, "1" manual), target and current
// temperature in tenths of a degree.
class HwWaterElectricHeating : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;

    bool on = true;
    std::string mode = "1";
    std::string target = "100";
    std::string current = "100";
};
