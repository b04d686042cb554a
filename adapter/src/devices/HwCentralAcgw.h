/*
 * Declares the gateway channel kind, whose only state is the integer num reported to the platform.
 */
#pragma once

#include "QZChannelDev.h"

// A central air-conditioning gateway.
class HwCentralAcgw : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;

    int num = 0;
};
