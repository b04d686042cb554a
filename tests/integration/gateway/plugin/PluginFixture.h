#pragma once

#include <json/value.h>

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "MosquittoBroker.h"
#include "PTPManager.h"
#include "PluginScript.h"
#include "RecordingCore.h"
#include "ScriptedPlugin.h"

// A plug-in manager on a real IPC connection to a real mosquitto, with a
// recording core, a clock of the test's and plug-ins played by a script.
class PluginFixture : public ::testing::Test {
protected:
    explicit PluginFixture(bool slave = false) : slave_(slave) {}

    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<ScriptedPlugin> Plugin(const std::string& id);
    // A plug-in whose first keep-alive the manager has heard.
    std::unique_ptr<ScriptedPlugin> LivePlugin(const std::string& id, int interval = 30);
    std::unique_ptr<ScriptedPlugin> LivePTPOPlugin(const std::string& id, int interval = 30);
    bool HasClient(const std::string& id, bool ptpo) const;
    // Moves the clock on in steps that the check takes as ordinary, running
    // a check after each.
    void Advance(int64_t seconds);
    static Json::Value ParseJson(const std::string& text);

    const bool slave_;
    MosquittoBroker broker_;
    PluginScript script_;
    RecordingCore core_;
    std::atomic<int64_t> now_{100000};
    std::unique_ptr<PTPManager> manager_;
};
