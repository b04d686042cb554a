#pragma once

#include "QZChannelDev.h"

// A shortcut panel; its key is named, and the last key pressed is kept so
// that a press can be reported.
class HwScenePanel : public QZChannelDev {
public:
    void applyStatus(const Json::Value& status) override;
    Json::Value describe() const override;
    Json::Value fields() const override;
    // "SHORTCUT_PANEL_ACTIVE" is a key press: news even when the same key
    // is pressed again.
    bool applyEvent(const std::string& opcode, const Json::Value& arg) override;

    std::string keyName = "switch0";
    int lastKey = -1; // -1 until a key is pressed
};
