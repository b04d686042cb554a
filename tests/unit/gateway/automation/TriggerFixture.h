#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "ModuleDatabase.h"
#include "RecordingAutomationHost.h"
#include "TempDir.h"
#include "ZarniTrigger.h"

class ZarniTriggerManager;

// What a trigger manager under test stands on: the module store in a
// temporary folder, a recording host and the automation lock. Each test
// makes its manager itself, with the clock and the link it needs.
class TriggerFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // A trigger named "t<id>" with these actions and conditions (JSON
    // objects joined by commas); null, with a failure, when they do not
    // parse.
    static std::unique_ptr<ZarniTrigger> MakeTrigger(uint32_t id, bool enable, const std::string& actions,
                                                     const std::string& conditions = "");
    // MakeTrigger, added to the manager under the lock.
    void AddTo(ZarniTriggerManager& manager, uint32_t id, bool enable, const std::string& actions,
               const std::string& conditions = "");

    TempDir dir_;
    ModuleDatabase store_;
    RecordingAutomationHost host_;
    std::mutex lock_;
};
