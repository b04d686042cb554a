#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BrokerPidFile.h"
#include "BrokerProcess.h"
#include "ChildProcess.h"
#include "FreePort.h"
#include "MqttTestPeer.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "ZarniMqttServer.h"

namespace {

constexpr int kGoneWaitMs = 10000;

class BrokerLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The broker runs as its own user when the tests run as root.
        chmod(run_dir_.path().c_str(), 0755);
        setenv("QHB_RUN_DIR", run_dir_.path().c_str(), 1);
        Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, port_);
    }
    void TearDown() override
    {
        server_.reset();
        unsetenv("QHB_RUN_DIR");
    }

    std::string ConfigPath() const { return run_dir_.File(ZarniMqttServer::kConfigFileName); }

    bool Takes(int port)
    {
        MqttTestPeer peer("tcp://127.0.0.1:" + std::to_string(port));
        return peer.Connect(3000);
    }

    // A mosquitto that another run left on port, named by the pid file.
    void LeaveBroker(ChildProcess& broker, const std::string& config, int port)
    {
        TempDir::WriteFile(config, "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous true\n");
        chmod(config.c_str(), 0644);
        ASSERT_TRUE(broker.Start({ZarniMqttServer::kDefaultProgram, "-c", config}));
        ASSERT_TRUE(WaitUntil([&] { return Takes(port); }, kGoneWaitMs));
    }

    void NamePid(pid_t pid)
    {
        TempDir::WriteFile(run_dir_.File(ZarniMqttServer::kPidFileName), std::to_string(pid) + "\n");
    }

    TempDir run_dir_;
    int port_ = FreePort();
    std::unique_ptr<ZarniMqttServer> server_ = std::make_unique<ZarniMqttServer>();
};

// qhb killed outright leaves no broker holding its port.
TEST_F(BrokerLifetimeTest, BrokerDiesWithTheProcessThatStartedIt)
{
    BrokerProcess starter;
    std::string error;
    ASSERT_TRUE(starter.Start(ChildProcess::Runnable({BROKER_STARTER_PATH, run_dir_.path(), std::to_string(port_)}),
                              error))
        << error;
    std::string line;
    ASSERT_EQ(BrokerProcess::ReadResult::kLine, starter.ReadLine(line, 20000));
    const pid_t broker = static_cast<pid_t>(atoi(line.c_str()));
    ASSERT_GT(broker, 1) << line;
    ASSERT_TRUE(BrokerPidFile::RunsCommand(broker, {ZarniMqttServer::kDefaultProgram, "-c", ConfigPath()}));
    ASSERT_TRUE(Takes(port_));

    ASSERT_EQ(0, starter.Signal(SIGKILL));
    const int status = starter.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(BrokerPidFile::WaitGone(broker, kGoneWaitMs));
    EXPECT_FALSE(Takes(port_));
}

// A broker left by an earlier run still holds the port: it is ended at
// start, so the new one can listen.
TEST_F(BrokerLifetimeTest, LeftOverBrokerOfOursIsEndedAtStart)
{
    ChildProcess left;
    LeaveBroker(left, ConfigPath(), port_);
    NamePid(left.pid());
    server_->StartMqttServer();
    ASSERT_EQ(0, server_->WaitServerInitiated());
    const int status = left.Wait(kGoneWaitMs);
    EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status)) << status;
    EXPECT_EQ(server_->GetBrokerPid(), BrokerPidFile(run_dir_.File(ZarniMqttServer::kPidFileName)).Read());
}

struct StrangerCase {
    const char* name;
    // The command of the process the pid file names; CONFIG stands for the
    // broker's configuration path.
    std::vector<std::string> command;
    // A broker of its own on the port the configuration gave it.
    bool listens;
};

void PrintTo(const StrangerCase& c, std::ostream* os) { *os << c.name; }

class StrangerPidTest : public BrokerLifetimeTest, public ::testing::WithParamInterface<StrangerCase> {};

// The pid in the file may since have been given to anything: only a
// process running exactly the broker's command line is ended.
TEST_P(StrangerPidTest, ProcessThatIsNotOurBrokerIsLeftAlone)
{
    std::vector<std::string> command;
    for (const std::string& arg : GetParam().command) {
        command.push_back(arg == "CONFIG" ? ConfigPath() : arg);
    }
    int other_port = FreePort();
    while (other_port == port_) {
        other_port = FreePort();
    }
    TempDir::WriteFile(ConfigPath(), "listener " + std::to_string(other_port) + " 127.0.0.1\nallow_anonymous true\n");
    chmod(ConfigPath().c_str(), 0644);
    ChildProcess stranger;
    ASSERT_TRUE(stranger.Start(command));
    ASSERT_TRUE(WaitUntil([&] { return BrokerPidFile::RunsCommand(stranger.pid(), command); }, kGoneWaitMs));
    // Until it has read the configuration, the server's rewrite of that file
    // would hand it our port.
    if (GetParam().listens) {
        ASSERT_TRUE(WaitUntil([&] { return Takes(other_port); }, kGoneWaitMs));
    }
    NamePid(stranger.pid());
    server_->StartMqttServer();
    ASSERT_EQ(0, server_->WaitServerInitiated());
    EXPECT_TRUE(stranger.Running());
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, StrangerPidTest,
    ::testing::Values(StrangerCase{"ShellNamingTheConfig", {"/bin/sh", "-c", "sleep 600; :", "sh", "CONFIG"}, false},
                      StrangerCase{"BrokerOfAnotherCommand",
                                   {ZarniMqttServer::kDefaultProgram, "-v", "-c", "CONFIG"}, true}),
    [](const ::testing::TestParamInfo<StrangerCase>& info) { return info.param.name; });

} // namespace
