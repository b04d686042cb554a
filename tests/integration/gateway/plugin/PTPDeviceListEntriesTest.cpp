/*
 * Checks that a device list with some malformed entries still delivers its well-formed devices to
 * the core, and that each bad entry is logged as skipped instead of the whole message being
 * dropped. A live plug-in publishes over the broker. The test waits until `core_` has recorded the
 * call, then compares the devices it received and counts the matching lines in `CapturedLog`.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "PluginFixture.h"

namespace {

class DeviceListEntriesTest : public PluginFixture {
protected:
    // Collects the macs of the devices in the first recorded call of the given kind; `at(0)`
    // throws if none was recorded, so callers wait with `WaitFor` first.
    std::vector<std::string> Macs(const char* what)
    {
        std::vector<std::string> macs;
        // The calls are a copy: the loop must not outlive it.
        const auto calls = core_.CallsOf(what);
        for (const PTPDeviceRecord& device : calls.at(0).devices) {
            macs.push_back(device.mac);
        }
        return macs;
    }
};

// Over the broker, as a plug-in publishes them: the good devices reach the
// core, the bad entry is logged and the manager carries on.
TEST_F(DeviceListEntriesTest, GoodDevicesOfAListReachTheCoreAndTheBadOneIsLogged)
{
    auto plugin = LivePlugin("gw01");
    // Four entries: a1 is valid, a2 has a numeric product_id, "a3" is a bare string instead of an
    // object, and a4 is valid with state 3. So only A1 and A4 pass, and two skips are logged.
    ASSERT_TRUE(plugin->Send("/devices", R"({"devices":[{"mac":"a1","product_id":"P"},{"mac":"a2","product_id":7},)"
                                         R"("a3",{"mac":"a4","product_id":"P","state":3}]})"));
    ASSERT_TRUE(core_.WaitFor("devices"));
    // The manager upper-cases macs, so "a1" arrives as "A1".
    EXPECT_EQ((std::vector<std::string>{"A1", "A4"}), Macs("devices"));
    EXPECT_EQ(2, CapturedLog::CountContaining("PTPManager skips a device of /devices of gw01"));
    // The index in the message is the entry's zero-based position in the list, here the second
    // entry.
    EXPECT_TRUE(CapturedLog::AnyContains(R"(devices[1]: member "product_id" is not a string)"));
    EXPECT_EQ(0, CapturedLog::CountContaining("PTPManager drops /devices"));
}

TEST_F(DeviceListEntriesTest, GoodDevicesOfASyncReachTheCoreWithTheirValues)
{
    auto plugin = LivePlugin("gw01");
    // Only the second entry is expected to pass; the first is skipped and logged while the message
    // as a whole still reaches the core.
    ASSERT_TRUE(plugin->Send("/device/sync",
                             R"({"devices":[{"mac":"a1","product_id":"P","datapoints":[{"index":300,"value":1}]},)"
                             R"({"mac":"a2","product_id":"P","state":1,"datapoints":[{"index":1,"value":true}]}]})"));
    ASSERT_TRUE(core_.WaitFor("sync"));
    const std::vector<PTPDeviceRecord> devices = core_.CallsOf("sync").at(0).devices;
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("A2", devices[0].mac);
    ASSERT_EQ(1u, devices[0].datapoints.size());
    // A JSON boolean value reaches the core as its text, "true".
    EXPECT_EQ("true", devices[0].datapoints[0].text);
    EXPECT_EQ(1, CapturedLog::CountContaining("PTPManager skips a device of /device/sync of gw01"));
}

} // namespace
