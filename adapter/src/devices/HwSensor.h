#pragma once

#include "QZChannelDev.h"

// Leak, motion, alarm, SOS and door sensors; which members are read depends
// on the operate id.
class HwSensor : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;

    std::string alarm;
    std::string battery;
    std::string sound;
    std::string powerStyle;
    std::string state;
    std::string leftBattery;

private:
    void applyDoorStatus(const Json::Value& status);
};
