#pragma once

#include "QZChannelDev.h"

// A dimmer panel: switch state and brightness.
class HwDimmerLightPanel : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;
    // "SWITCH" carries the bare "ON" or "OFF" of the panel's switch.
    bool applyEvent(const std::string& opcode, const Json::Value& arg) override;

    bool on = true;
    std::string brightness = "100";
};
