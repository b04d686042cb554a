#pragma once

#include "QZChannelDev.h"

// A central air-conditioning indoor unit: whole degrees, fan "1" low to "3"
// high, mode 1 cold, 2 hot, 3 air supply, 4 dehumidify, 5 automatic.
class HwCentralAcindoor : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;

    bool on = true;
    int current = 100;
    int target = 100;
    std::string fan = "1";
    int mode = 1;
};
