#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "PluginFixture.h"
#include "WaitUntil.h"

namespace {

class KeepAliveTest : public PluginFixture {};

Json::Value Event(int gwcode, const std::string& param1)
{
    Json::Value event;
    event["gwcode"] = gwcode;
    event["param1"] = param1;
    return event;
}

class IntervalTest : public PluginFixture, public ::testing::WithParamInterface<int> {};

// A plug-in of an accepted interval is asked for its devices, answered from
// its second keep-alive on, and dropped once silent for more than 2.5
// intervals; a plug-in of a refused interval is never known.
TEST_P(IntervalTest, DecidesWhetherAndHowLongAPlugInLives)
{
    const int interval = GetParam();
    auto plugin = Plugin("gw01");
    auto observer = Plugin("observer");
    ASSERT_TRUE(plugin->KeepAlive(interval));
    if (!PTPClientTable::IsValidInterval(interval)) {
        ASSERT_TRUE(WaitUntil([] { return CapturedLog::Contains("ptp KeepAlive interval error!"); }));
        EXPECT_TRUE(manager_->GetPTPClients().empty());
        EXPECT_TRUE(plugin->Received("/devices_public").empty());
        return;
    }
    ASSERT_TRUE(plugin->WaitFor("/devices_public"));
    EXPECT_EQ("{\"code\":1}\n", plugin->Received("/devices_public")[0]);
    ASSERT_TRUE(plugin->KeepAlive(interval));
    ASSERT_TRUE(plugin->WaitFor("/ptp_keepalive/result"));
    EXPECT_EQ((std::vector<std::string>{"{\"code\":1}\n"}), plugin->Received("/ptp_keepalive/result"));
    EXPECT_EQ(1u, plugin->Received("/devices_public").size());

    Advance(interval * 5 / 2);
    EXPECT_TRUE(HasClient(plugin->id(), false));
    EXPECT_TRUE(core_.CallsOf("removed").empty());
    Advance(1);
    EXPECT_FALSE(HasClient(plugin->id(), false));
    ASSERT_TRUE(core_.WaitFor("removed"));
    EXPECT_EQ(plugin->id(), core_.CallsOf("removed")[0].ptp_id);
    ASSERT_TRUE(plugin->WaitFor("/gwevent", 1, true));
    EXPECT_EQ(Event(6, plugin->id()), ParseJson(plugin->Received("/gwevent", true)[0]));
    EXPECT_TRUE(CapturedLog::Contains("Remove overtimed PTP Client " + plugin->id()));
    // The event goes to the removed id's own topic only.
    EXPECT_TRUE(observer->Received("/gwevent", true).empty());
}

INSTANTIATE_TEST_SUITE_P(Intervals, IntervalTest, ::testing::Values(2, 3, 180, 181));

TEST_F(KeepAliveTest, DeviceListIsAskedForAt5th15th30thAnswerAndTimeAt40th)
{
    auto plugin = LivePlugin("gw01");
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(plugin->KeepAlive(30));
    }
    ASSERT_TRUE(plugin->WaitFor("/ptp_keepalive/result", 40));
    ASSERT_TRUE(plugin->WaitFor("/devices_public", 4));
    EXPECT_EQ(4u, plugin->Received("/devices_public").size());
    ASSERT_TRUE(core_.WaitFor("servertime"));
    EXPECT_EQ(1u, core_.CallsOf("servertime").size());
    EXPECT_TRUE(CapturedLog::Contains("PTPKeepAlive ptp_id:" + plugin->id() + ",bptp:1,ptpcount:1,keepcount:40,ptp_ip:"));
}

// What a plug-in published while the gateway's link to the broker was down
// never arrived: a new connection asks the plug-ins it knows again.
TEST_F(KeepAliveTest, AReconnectedLinkAsksTheKnownPlugInsForTheirDevices)
{
    auto plugin = LivePlugin("gw01");
    ASSERT_TRUE(plugin->WaitFor("/devices_public"));
    manager_->OnIPCConnect();
    ASSERT_TRUE(plugin->WaitFor("/devices_public", 2));
    EXPECT_EQ("{\"code\":1}\n", plugin->Received("/devices_public")[1]);
}

TEST_F(KeepAliveTest, KeepAliveRecordsTheAddress)
{
    auto plugin = LivePlugin("gw01");
    ASSERT_TRUE(plugin->Send("/ptp_keepalive", R"({"interval":30,"address":"127.0.0.1"})"));
    ASSERT_TRUE(plugin->WaitFor("/ptp_keepalive/result"));
    ASSERT_EQ(1u, manager_->GetPTPClients().size());
    EXPECT_EQ("127.0.0.1", manager_->GetPTPClients()[0].address);
}

TEST_F(KeepAliveTest, NewPTPOPlugInHearsTheGatewayStateAndIsNeverAnswered)
{
    core_.SetStatus(true, "A1B2C3D4E5F6");
    auto online = LivePTPOPlugin("op1");
    EXPECT_EQ(Event(1, "A1B2C3D4E5F6"), ParseJson(online->Received("/gwevent", true)[0]));
    EXPECT_TRUE(core_.WaitFor("servertime"));

    core_.SetStatus(false, "A1B2C3D4E5F6");
    auto offline = LivePTPOPlugin("op2");
    EXPECT_EQ(Event(2, "A1B2C3D4E5F6"), ParseJson(offline->Received("/gwevent", true)[0]));

    ASSERT_TRUE(online->KeepAlivePTPO(30));
    ASSERT_TRUE(online->KeepAlivePTPO(2));
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Contains("ptpo KeepAlive interval error!"); }));
    EXPECT_EQ(1u, online->Received("/gwevent", true).size());
    EXPECT_TRUE(online->Received("/ptpo_keepalive/result", true).empty());
    EXPECT_EQ(2u, core_.CallsOf("servertime").size());
}

// Without the test's help: the check the manager runs every 300 ms finds
// the silent plug-ins.
TEST_F(KeepAliveTest, SilentPlugInsAreRemovedByTheRunningCheck)
{
    auto plugin = LivePlugin("gw01", 3);
    ASSERT_TRUE(plugin->KeepAlivePTPO(3));
    ASSERT_TRUE(plugin->WaitFor("/gwevent", 1, true));
    manager_->SwitchPTPO("master-1", "MP", "00 11", "127.0.0.2", 23883);

    // Steps of at most 10 s look ordinary to the check, whether or not it
    // ran in between.
    now_ += 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(2u, manager_->GetPTPClients().size());
    now_ += 5;
    ASSERT_TRUE(core_.WaitFor("removed"));
    ASSERT_TRUE(core_.WaitFor("ptpo_removed"));
    EXPECT_EQ("master-1", core_.CallsOf("ptpo_removed")[0].detail["owner"].asString());
    ASSERT_TRUE(plugin->WaitFor("/gwevent", 3, true));
    std::vector<std::string> events = plugin->Received("/gwevent", true);
    EXPECT_EQ(Event(6, plugin->id()), ParseJson(events[1]));
    EXPECT_EQ(Event(7, plugin->id()), ParseJson(events[2]));
    EXPECT_TRUE(manager_->GetPTPClients().empty());
}

// A gateway held up longer than the checks allow (suspended, or its clock
// stepped) first refreshes every plug-in instead of removing them all.
TEST_F(KeepAliveTest, HeldUpChecksRemoveNobody)
{
    auto plugin = LivePlugin("gw01", 3);
    now_ += 60;
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Contains("PTP keepalive check found unusual!update."); }));
    EXPECT_TRUE(HasClient(plugin->id(), false));
    EXPECT_TRUE(core_.CallsOf("removed").empty());
}

class SlaveGatewayTest : public PluginFixture {
protected:
    SlaveGatewayTest() : PluginFixture(true) {}
};

TEST_F(SlaveGatewayTest, HostsOnlyPTPOPlugIns)
{
    auto plugin = Plugin("gw01");
    ASSERT_TRUE(plugin->KeepAlive(30));
    ASSERT_TRUE(plugin->KeepAlivePTPO(30));
    ASSERT_TRUE(plugin->WaitFor("/gwevent", 1, true));
    EXPECT_TRUE(plugin->Received("/devices_public").empty());
    EXPECT_FALSE(HasClient(plugin->id(), false));
    EXPECT_TRUE(HasClient(plugin->id(), true));
}

} // namespace
