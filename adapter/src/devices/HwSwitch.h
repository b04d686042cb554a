#pragma once

#include "QZChannelDev.h"

// A switch channel: status "ON" or "OFF".
class HwSwitch : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;
    bool applyEvent(const std::string& opcode, const Json::Value& arg) override;

    bool on = false;
};
