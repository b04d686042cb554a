#pragma once

#include "QZChannelDev.h"

// A curtain: mode "1" open, "0" closed, "2" stopped.
class HwCurtain : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;

    std::string mode = "0";
};
