#pragma once

#include "QZChannelDev.h"

// A dimmer panel: switch state and brightness.
class HwDimmerLightPanel : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;

    bool on = true;
    std::string brightness = "100";
};
