#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MqttBrokerConfig.h"
#include "Property.h"
#include "ZarniMqttServer.h"

namespace {

struct ModeCase {
    const char* name;
    int run_mode;
    int slave_allow;
    bool network;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ServerConfigTest : public ::testing::TestWithParam<ModeCase> {
protected:
    void TearDown() override
    {
        Property* property = Property::GetInstance();
        property->SetProperty("gateway.runmode", 0);
        property->SetProperty("gateway.slaverallow", 0);
        property->SetProperty("ptp.port", 23883);
    }
};

TEST_P(ServerConfigTest, OnlyAMasterThatAcceptsSlavesOpensTheNetworkListener)
{
    Property::GetInstance()->SetProperty("gateway.runmode", GetParam().run_mode);
    Property::GetInstance()->SetProperty("gateway.slaverallow", GetParam().slave_allow);
    ZarniMqttServer server;
    server.SetAddressSource([] { return std::vector<std::string>{"192.168.7.7"}; });
    MqttBrokerConfig config = server.BuildConfig();
    EXPECT_EQ(GetParam().network ? std::vector<std::string>{"192.168.7.7"} : std::vector<std::string>{},
              config.network_addresses);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerConfigTest,
                         ::testing::Values(ModeCase{"Single", 0, 0, false}, ModeCase{"MasterWithSlaves", 0, 1, true},
                                           ModeCase{"Slave", 1, 0, false}, ModeCase{"SlaveMarkedAllow", 1, 1, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(ServerConfigTest, PortComesFromThePropertyWithItsOwnFallback)
{
    ZarniMqttServer server;
    Property::GetInstance()->SetProperty("ptp.port", 24001);
    EXPECT_EQ(24001, server.BuildConfig().port);
    Property::GetInstance()->SetProperty("ptp.port", 70000);
    EXPECT_EQ(ZarniMqttServer::kDefaultPort, server.BuildConfig().port);
    Property::GetInstance()->SetProperty("ptp.port", "not a number");
    EXPECT_EQ(ZarniMqttServer::kDefaultPort, server.BuildConfig().port);
}

} // namespace
