#pragma once

#include "QZChannelDev.h"

// A shortcut panel; its key is named, its status is not kept.
class HwScenePanel : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;

    std::string keyName = "switch0";
};
