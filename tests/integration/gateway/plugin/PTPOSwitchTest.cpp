// A slave hub's gateway side finds a master hub's device side on loopback
// and asks the PTPO plug-ins, scripted on a real broker, to switch over.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "WaitUntil.h"
#include "XUdpServer.h"
#include "ZarniSNDeviceClient.h"
#include "ZarniSNGatewayClient.h"

namespace {

// Runs a master device client and a slave gateway client on two loopback UDP servers, plus two
// live PTPO plug-ins, all wired to the fixture's manager.
class PTPOSwitchTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        // Port 0 lets the system choose a port; the slave learns the master's port through
        // `GetBoundPort`.
        ASSERT_EQ(0, master_server_.Start(0));
        ASSERT_EQ(0, slave_server_.Start(0));
        // Broadcasting to loopback lets the master hear the slave without a real network.
        slave_server_.SetBroadcastAddress("127.0.0.1");
        master_ = std::make_unique<ZarniSNDeviceClient>(&master_server_);
        ZarniSNDeviceClient::Identity identity;
        identity.product_id = "hub-pid";
        identity.mac_hex = "0A0B0C0D0E0F";
        master_->SetIdentity(identity);
        master_->SetGatewayModeAndSlaverMark(0, 1);
        // The master announces this broker port, and the switch order must carry the same value.
        master_->SetPTPBrokerPort(24883);
        master_->LocalDeviceStart();
        // The plug-ins are live before the slave client starts, so both are known when the switch
        // order goes out.
        first_ = LivePTPOPlugin("op1");
        second_ = LivePTPOPlugin("op2");
        slave_ = std::make_unique<ZarniSNGatewayClient>(&slave_server_);
        slave_->SetMasterPort(master_server_.GetBoundPort());
        // The slave keeps a raw pointer to the fixture's manager.
        slave_->SetPTPmanager(manager_.get());
        slave_->StartSNClient();
    }
    // The clients are reset before the base fixture tears down the manager and broker they use.
    void TearDown() override
    {
        slave_.reset();
        master_.reset();
        first_.reset();
        second_.reset();
        PluginFixture::TearDown();
    }

    XUdpServer master_server_;
    XUdpServer slave_server_;
    std::unique_ptr<ZarniSNDeviceClient> master_;
    std::unique_ptr<ZarniSNGatewayClient> slave_;
    std::unique_ptr<ScriptedPlugin> first_;
    std::unique_ptr<ScriptedPlugin> second_;
};

TEST_F(PTPOSwitchTest, TheMastersInformationSwitchesThePluginsAndARefusalAdvertisesAgain)
{
    slave_->StartAppAdvertise();
    for (ScriptedPlugin* plugin : {first_.get(), second_.get()}) {
        // Discovery goes over UDP broadcast, so the wait is longer than usual.
        ASSERT_TRUE(plugin->WaitFor("/switch", 1, true, 10000));
        Json::Value order = ParseJson(plugin->Received("/switch", true)[0]);
        EXPECT_EQ("hub-pid", order["product_id"].asString());
        // The mac hex of the identity arrives as space-separated byte pairs.
        EXPECT_EQ("0A 0B 0C 0D 0E 0F", order["mac"].asString());
        EXPECT_EQ("127.0.0.1", order["ip"].asString());
        EXPECT_EQ(24883, order["port"].asInt());
    }
    // Once the switch order is sent, the slave stops advertising.
    EXPECT_FALSE(slave_->IsAdvertising());
    EXPECT_EQ(1u, first_->Received("/switch", true).size());

    const int msg_id = ParseJson(first_->Received("/switch", true)[0])["msg_id"].asInt();
    // The test treats code 0 as a refusal, which makes the slave advertise again.
    ASSERT_TRUE(first_->SendPTPO("/optresult", "{\"msg_id\":" + std::to_string(msg_id) + ",\"code\":0}"));
    EXPECT_TRUE(WaitUntil([&] { return slave_->IsAdvertising(); }));
}

} // namespace
