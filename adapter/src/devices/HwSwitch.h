#pragma once

#include "QZChannelDev.h"

// A switch channel: status "ON" or "OFF".
class HwSwitch : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;

    bool on = false;
};
