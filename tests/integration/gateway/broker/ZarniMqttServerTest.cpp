/*
 * Integration tests that start the local broker through ZarniMqttServer on a free loopback port
 * and check it from outside. The tests cover that it listens and relays messages, ignores a second
 * start or stop, and is started again after being killed. They also check which addresses and
 * topics peers reach, and that a taken port or a missing program fails the start within the wait.
 * Each test gets a fresh server, a temporary run dir exported as QHB_RUN_DIR, and its port written
 * into the Property singleton. TearDown destroys the server before unsetting the variable and
 * resetting run mode and slave allowance.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FreePort.h"
#include "MqttTestPeer.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "CapturedLog.h"
#include "WaitUntil.h"
#include "ZarniMqttServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Listens on the loopback port, as another program holding it would.
class PortHolder {
public:
    // Setup failures are kept in listening_ rather than asserted, so the test can check them with
    // ASSERT; a failed socket call leaves fd_ at -1, which bind then rejects.
    explicit PortHolder(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // Because of the &&, listen is skipped when bind fails, and listening_ is true only when
        // both succeed; the backlog is 4.
        listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd_, 4) == 0;
    }
    // Runs even when setup failed; close on -1 only returns an error.
    ~PortHolder() { close(fd_); }
    bool listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

class ZarniMqttServerTest : public ::testing::Test {
protected:
    // Runs before every test body, so the run dir and port are in place before any StartMqttServer
    // call.
    void SetUp() override
    {
        // The broker reads its rules after dropping root's privileges.
        chmod(run_dir_.path().c_str(), 0755);
        // The last argument 1 overwrites a value left in the environment.
        setenv("QHB_RUN_DIR", run_dir_.path().c_str(), 1);
        Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, port_);
        // Without the clear, Contains checks could match lines logged by an earlier test in the
        // same process.
        CapturedLog::Clear();
    }
    void TearDown() override
    {
        // The server goes first, while the run dir and the properties it started with still stand.
        server_.reset();
        unsetenv("QHB_RUN_DIR");
        // Property is one instance per process, so a test's slave settings would otherwise leak
        // into the next.
        Property::GetInstance()->SetProperty(PropertyKey::kRunMode, 0);
        Property::GetInstance()->SetProperty(PropertyKey::kSlaveAllow, 0);
    }

    std::string Address(const char* host = "127.0.0.1") const
    {
        return std::string("tcp://") + host + ":" + std::to_string(port_);
    }

    bool CanConnect(const char* host)
    {
        // A fresh peer per call, given 3000 ms to connect and dropped on return.
        MqttTestPeer peer(Address(host));
        return peer.Connect(3000);
    }

    TempDir run_dir_;
    // Picked once per fixture, so each test runs against its own port.
    int port_ = FreePort();
    std::unique_ptr<ZarniMqttServer> server_ = std::make_unique<ZarniMqttServer>();
};

TEST_F(ZarniMqttServerTest, ReportsItselfOnlyOnceItListensAndStopsForGood)
{
    EXPECT_EQ(0, server_->IsServerInitiated());
    EXPECT_EQ(0, server_->StartMqttServer());
    ASSERT_EQ(0, server_->WaitServerInitiated());
    EXPECT_EQ(1, server_->IsServerInitiated());
    EXPECT_TRUE(PortAccepts(port_));

    MqttTestPeer subscriber(Address());
    ASSERT_TRUE(subscriber.Connect());
    // One message through a wildcard subscription shows the broker relays, not just that it
    // accepts connections.
    ASSERT_TRUE(subscriber.Subscribe("$zarni/scene/#"));
    MqttTestPeer publisher(Address());
    ASSERT_TRUE(publisher.Connect());
    ASSERT_TRUE(publisher.Publish("$zarni/scene/x", "hello"));
    ASSERT_TRUE(subscriber.WaitForMessages(1));

    // A second start while running returns 0, only logs, and leaves the start count at 1.
    EXPECT_EQ(0, server_->StartMqttServer());
    EXPECT_TRUE(CapturedLog::Contains("mqtt server already started."));
    EXPECT_EQ(1, server_->IsServerInitiated());
    EXPECT_EQ(1, server_->GetStartCount());

    // After a stop the pid reads -1 and the port refuses connections; a second stop returns 1
    // instead of 0.
    EXPECT_EQ(0, server_->StopMqttServer());
    EXPECT_EQ(0, server_->IsServerInitiated());
    EXPECT_EQ(-1, server_->GetBrokerPid());
    EXPECT_FALSE(PortAccepts(port_));
    EXPECT_EQ(1, server_->StopMqttServer());
    EXPECT_TRUE(CapturedLog::Contains("Zarni mqtt server already stoped."));
}

TEST_F(ZarniMqttServerTest, ListensOnTheLoopbackAddressOnly)
{
    Property::GetInstance()->SetProperty(PropertyKey::kSlaveAllow, 0);
    // The address source replaces the box's interface list; with slave access off the broker must
    // open no listener on it.
    server_->SetAddressSource([] { return std::vector<std::string>{"127.0.0.2"}; });
    server_->StartMqttServer();
    ASSERT_EQ(0, server_->WaitServerInitiated());
    EXPECT_TRUE(CanConnect("127.0.0.1"));
    // Stands for the box's address on the home network.
    EXPECT_FALSE(CanConnect("127.0.0.2"));
}

// 127.0.0.2 stands for the box's address on the home network: traffic stays
// on this machine, and the listener rules are those a LAN address gets.
TEST_F(ZarniMqttServerTest, SlaveGatewaysOfAMasterReachThePluginTopicsOnly)
{
    // With slave access on, the broker also listens on the address from the source, under the
    // rules for slave gateways.
    Property::GetInstance()->SetProperty(PropertyKey::kRunMode, 0);
    Property::GetInstance()->SetProperty(PropertyKey::kSlaveAllow, 1);
    server_->SetAddressSource([] { return std::vector<std::string>{"127.0.0.2"}; });
    server_->StartMqttServer();
    ASSERT_EQ(0, server_->WaitServerInitiated());

    MqttTestPeer local(Address("127.0.0.1"));
    ASSERT_TRUE(local.Connect());
    ASSERT_TRUE(local.Subscribe("$zarni/#"));
    MqttTestPeer slave(Address("127.0.0.2"));
    ASSERT_TRUE(slave.Connect());
    // Granted, but the broker delivers only what the rules let through.
    ASSERT_TRUE(slave.Subscribe("$zarni/#"));

    // Publications the slave may not make are dropped by the broker; each
    // allowed one behind them shows that the dropped one would have come.
    slave.Publish("$zarni/ptp/gw/device/set", "forbidden");
    slave.Publish("$zarni/gateway/config/x", "forbidden");
    // The allowed publication comes after the two forbidden ones, so once it arrives the broker
    // has already seen and dropped the others.
    ASSERT_TRUE(slave.Publish("$zarni/ptpo/gw/optresult", "allowed"));
    ASSERT_TRUE(local.WaitForMessages(1));
    // The local peer may publish on the ptp topic; the slave, though subscribed to $zarni/#, must
    // not receive it.
    ASSERT_TRUE(local.Publish("$zarni/ptp/gw/device/set", "local only"));
    ASSERT_TRUE(local.Publish("$zarni/ptpo/gw/switch", "for the slave"));
    ASSERT_TRUE(slave.WaitForMessages(2));
    // Worked count: the slave's optresult plus the local peer's own two, which it hears back
    // through its $zarni/# subscription, make 3.
    ASSERT_TRUE(local.WaitForMessages(3));

    // The first message at the local peer is the slave's allowed one, which shows neither
    // forbidden publication got through ahead of it.
    std::vector<MqttTestPeer::Message> at_local = local.Messages();
    ASSERT_EQ(3u, at_local.size());
    EXPECT_EQ("$zarni/ptpo/gw/optresult", at_local[0].topic);
    // The local one went out between the two the slave got.
    std::vector<MqttTestPeer::Message> at_slave = slave.Messages();
    // The slave's 2 are its own allowed publication and the ptpo one; the ptp set never reaches
    // it.
    ASSERT_EQ(2u, at_slave.size());
    EXPECT_EQ("allowed", at_slave[0].payload);
    EXPECT_EQ("for the slave", at_slave[1].payload);
}

TEST_F(ZarniMqttServerTest, ABrokerKilledIsStartedAgain)
{
    server_->StartMqttServer();
    ASSERT_EQ(0, server_->WaitServerInitiated());
    pid_t first = server_->GetBrokerPid();
    ASSERT_GT(first, 0);
    // SIGKILL gives the broker no chance to clean up, so only the server's own watch on the
    // process can notice and start it again.
    ASSERT_EQ(0, kill(first, SIGKILL));
    // A start count of 2 marks the restart; up to 15000 ms are allowed for it.
    ASSERT_TRUE(WaitUntil([this] { return server_->GetStartCount() == 2; }, 15000));
    ASSERT_EQ(0, server_->WaitServerInitiated());
    EXPECT_NE(first, server_->GetBrokerPid());
    EXPECT_TRUE(CanConnect("127.0.0.1"));
}

TEST_F(ZarniMqttServerTest, ATakenPortFailsTheStartWithinTheBoundedWait)
{
    // The holder stays in scope until the end, so the port stays taken through the stop.
    PortHolder holder(port_);
    ASSERT_TRUE(holder.listening());
    server_->StartMqttServer();
    auto started = Clock::now();
    // The explicit 3000 ms wait returns -1, and the 10 s bound on elapsed time shows the wait does
    // not hang.
    EXPECT_EQ(-1, server_->WaitServerInitiated(3000));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(CapturedLog::Contains("mosquitto: Error: Address already in use"));
    // The error line names the port, the wait in ms and the broker's own error text.
    EXPECT_TRUE(CapturedLog::Contains("Zarni mqtt server start error!...not ready on port " + std::to_string(port_) +
                                  " after 3000 ms. Error: Address already in use"));
    // Stopping after a failed start still returns 0.
    EXPECT_EQ(0, server_->StopMqttServer());
}

TEST_F(ZarniMqttServerTest, AMissingProgramFailsTheStartWithinTheBoundedWait)
{
    server_->SetBrokerProgram("/nonexistent/mosquitto");
    server_->StartMqttServer();
    // A program that cannot run fails the same way, with -1 within 2000 ms and its path in the
    // error.
    EXPECT_EQ(-1, server_->WaitServerInitiated(2000));
    EXPECT_TRUE(CapturedLog::Contains("Zarni mqtt server start error!...not ready on port " + std::to_string(port_) +
                                  " after 2000 ms. Error: cannot run /nonexistent/mosquitto"));
    EXPECT_EQ(0, server_->StopMqttServer());
}

} // namespace
