/*
 * Checks that ZarniMqttServer builds its broker config from the Property singleton. The run-mode
 * and slave-allow settings decide whether the addresses from a replaceable address source get
 * listeners, and the port setting decides the port. Because Property is shared, the fixture puts
 * the three settings back after each test.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MqttBrokerConfig.h"
#include "Property.h"
#include "SettingKeys.h"
#include "ZarniMqttServer.h"

namespace {

// run_mode and slave_allow are the values stored in the properties; network says whether the
// config must carry the source's address.
struct ModeCase {
    const char* name;
    int run_mode;
    int slave_allow;
    bool network;
};

// Lets gtest print a case by its name.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ServerConfigTest : public ::testing::TestWithParam<ModeCase> {
protected:
    // The singleton outlives each test, so the values the other tests expect are restored here.
    void TearDown() override
    {
        Property* property = Property::GetInstance();
        property->SetProperty(PropertyKey::kRunMode, 0);
        property->SetProperty(PropertyKey::kSlaveAllow, 0);
        property->SetProperty(PropertyKey::kPtpPort, 23883);
    }
};

TEST_P(ServerConfigTest, OnlyAMasterThatAcceptsSlavesOpensTheNetworkListener)
{
    Property::GetInstance()->SetProperty(PropertyKey::kRunMode, GetParam().run_mode);
    Property::GetInstance()->SetProperty(PropertyKey::kSlaveAllow, GetParam().slave_allow);
    ZarniMqttServer server;
    // The address source returns one fixed address, so the expected list does not depend on the
    // host.
    server.SetAddressSource([] { return std::vector<std::string>{"192.168.7.7"}; });
    MqttBrokerConfig config = server.BuildConfig();
    EXPECT_EQ(GetParam().network ? std::vector<std::string>{"192.168.7.7"} : std::vector<std::string>{},
              config.network_addresses);
}

// Only run mode 0 with slave_allow 1 opens the network listener; a slave never does, even when
// marked to allow.
INSTANTIATE_TEST_SUITE_P(Modes, ServerConfigTest,
                         ::testing::Values(ModeCase{"Single", 0, 0, false}, ModeCase{"MasterWithSlaves", 0, 1, true},
                                           ModeCase{"Slave", 1, 0, false}, ModeCase{"SlaveMarkedAllow", 1, 1, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(ServerConfigTest, PortComesFromThePropertyWithItsOwnFallback)
{
    ZarniMqttServer server;
    // The server is built once, and BuildConfig reads the property on every call, so each change
    // shows up in the next config.
    Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, 24001);
    EXPECT_EQ(24001, server.BuildConfig().port);
    // 70000 does not fit a 16-bit port, so the default is used, as it is for text that is not a
    // number.
    Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, 70000);
    EXPECT_EQ(ZarniMqttServer::kDefaultPort, server.BuildConfig().port);
    Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, "not a number");
    EXPECT_EQ(ZarniMqttServer::kDefaultPort, server.BuildConfig().port);
}

} // namespace
