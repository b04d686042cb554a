#pragma once

#include <map>
#include <memory>
#include <string>

#include "QZChannelDev.h"

// One platform device made of the hub's channels, keyed by its sn (the MAC
// without ":"), which is the "mac" the gateway sees.
class HwSubDev {
public:
    QZChannelDev* channelDev(const std::string& channel) const;

    std::string dev_model_id; // platform product id
    std::string mac;          // as the hub sent it
    std::string operatetype;
    std::string sn;
    bool online = false;
    std::map<std::string, std::unique_ptr<QZChannelDev>> channelDevs;
};

using HwSubDevMap = std::map<std::string, std::unique_ptr<HwSubDev>>;
