/*
 * Runs the tarvomelora binary as a child process and checks how it starts and ends: the -v option,
 * start failures and their exit codes, the one-instance-per-root lock, and the UDP debug port.
 * Each AdapterRun gets its own root directory, so removing a file from one run affects only that
 * run. The debug port test uses the fixture's broker and gateway to see the MQTT link rebuilt.
 * ExitCode turns the raw wait status into the code the adapter passed to exit, which is what the
 * tests compare.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "AdapterFixture.h"
#include "FreePort.h"

namespace {

// A negative status (the wait timed out) and a death by signal both map to -1; otherwise the
// status is decoded with WEXITSTATUS, e.g. a raw 256 from exit(1) gives 1.
int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(AdapterProcess, VersionOptionEndsAtOnce)
{
    AdapterRun adapter;
    // Without this file a normal start ends with 1 (next test), so a 0 here with an empty log
    // shows -v returns before any configuration is loaded.
    std::remove(adapter.RootFile("/home/rq/Lunet/config/mq_config.json").c_str());
    ASSERT_TRUE(adapter.Start({"-v"}));
    EXPECT_EQ(0, ExitCode(adapter.Wait(5000)));
    EXPECT_EQ("", adapter.Log());
}

TEST(AdapterProcess, StartFailuresEndWithTheirStatus)
{
    // Each failure uses a fresh root: no MQTT config gives 1, no hub id file also gives 1 once
    // MQTT init fails, and an unparsable option gives 2.
    AdapterRun noConfig;
    std::remove(noConfig.RootFile("/home/rq/Lunet/config/mq_config.json").c_str());
    ASSERT_TRUE(noConfig.Start({"--hub-port", std::to_string(FreePort())}));
    EXPECT_EQ(1, ExitCode(noConfig.Wait(5000)));
    EXPECT_NE(std::string::npos, noConfig.Log().find("load config failed."));

    AdapterRun noHubId;
    std::remove(noHubId.RootFile("/etc/rq_ccuid").c_str());
    ASSERT_TRUE(noHubId.Start({"--hub-port", std::to_string(FreePort())}));
    EXPECT_EQ(1, ExitCode(noHubId.Wait(5000)));
    const std::string log = noHubId.Log();
    EXPECT_NE(std::string::npos, log.find("cannot find ccuid,is a tarvo ccu machine ???"));
    EXPECT_NE(std::string::npos, log.find("mqtt init failed."));

    AdapterRun badOption;
    // "none" is not a port number, so the adapter rejects the option, and its code 2 tells this
    // apart from the start failures above.
    ASSERT_TRUE(badOption.Start({"--hub-port", "none"}));
    EXPECT_EQ(2, ExitCode(badOption.Wait(5000)));
}

TEST(AdapterProcess, SecondInstanceUnderTheSameRootIsRefused)
{
    // The broker addresses point at free ports, so no broker runs, yet the lock is still taken.
    // All three runs share the hub port, so the lock goes by root and not by port.
    const std::string hubPort = std::to_string(FreePort());
    AdapterRun first;
    ASSERT_TRUE(first.Start({"--hub-port", hubPort, "--broker", "127.0.0.1:" + std::to_string(FreePort())}));
    ASSERT_TRUE(first.WaitForLog("tarvomelora acquired."));

    // A bare ChildProcess with first.Args gets the same --root and so competes for first's lock;
    // its output goes to its own file so first's log stays separate.
    ChildProcess second;
    const std::string secondLog = first.RootFile("/second.log");
    ASSERT_TRUE(second.Start(first.Args({"--hub-port", hubPort}), secondLog));
    EXPECT_EQ(255, ExitCode(second.Wait(5000)));
    EXPECT_NE(std::string::npos, TempDir::ReadFile(secondLog).find("The same process is running.current process will abort."));
    EXPECT_TRUE(first.Running());

    AdapterRun elsewhere;
    ASSERT_TRUE(elsewhere.Start({"--hub-port", hubPort, "--broker", "127.0.0.1:" + std::to_string(FreePort())}));
    EXPECT_TRUE(elsewhere.WaitForLog("tarvomelora acquired.")) << "another root is another box";

    // Stop sends SIGTERM; exit code 0 plus the exit line show the first adapter ends normally on
    // that signal.
    EXPECT_EQ(0, ExitCode(first.Stop()));
    EXPECT_NE(std::string::npos, first.Log().find("Process Exit!"));
    EXPECT_EQ(0, ExitCode(elsewhere.Stop()));
}

// port_ is chosen once per test and goes both to the adapter's --debug-port and to the socket
// lookups in /proc/net/udp.
class DebugPort : public AdapterFixture {
protected:
    bool SendCommand(const std::string& text)
    {
        // One throwaway datagram socket per command; true only means the whole text was handed to
        // the kernel, so tests confirm receipt through the log.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ssize_t n = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        close(fd);
        return n == static_cast<ssize_t>(text.size());
    }

    // The local address the UDP port is bound to, from the kernel's table.
    std::string BoundAddress()
    {
        std::ifstream table("/proc/net/udp");
        std::string line;
        char port[8];
        // /proc/net/udp writes local_address as a hex IP, a colon and a four-digit upper-case hex
        // port, so the suffix is built the same way; e.g. port 8080 gives ":1F90".
        std::snprintf(port, sizeof(port), ":%04X", port_);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            // The first field is the slot number and the second the local address; the header
            // line's second field never ends in a port suffix.
            fields >> slot >> local;
            if (local.size() > 5 && local.substr(local.size() - 5) == port) {
                // Drops the colon and port, leaving just the hex address; an empty result means
                // nothing is bound to the port yet.
                return local.substr(0, local.size() - 5);
            }
        }
        return "";
    }

    // Chosen when the fixture is built, before StartAll, so the command line and the lookups use
    // the same number.
    int port_ = FreePort(true);
};

TEST_F(DebugPort, ListensOnLoopbackOnlyAndRebuildsTheGatewayLink)
{
    StartAll({"-d", "--debug-port", std::to_string(port_)});
    const std::string will = "qTbmWn730842/out/316523/heartbeat";
    ASSERT_TRUE(gateway_.WaitFor(will));
    ASSERT_TRUE(adapter_.WaitForLog("tarvomelora acquired."));
    // The bind can come after the log line, so the lookup is retried up to 100 times, 20 ms apart
    // (about 2 s).
    for (int attempt = 0; attempt < 100 && BoundAddress().empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ("0100007F", BoundAddress()) << "127.0.0.1 only";

    // An unknown command is only logged, which also shows that datagrams reach the adapter.
    ASSERT_TRUE(SendCommand("hello"));
    EXPECT_TRUE(adapter_.WaitForLog("not support req:hello."));

    // Taking the mark before the link is torn down means the later waits see only what the rebuilt
    // client sends.
    const size_t mark = gateway_.Mark();
    ASSERT_TRUE(SendCommand("del_mqtt"));
    // Waiting for the receipt line makes sure del_mqtt has been handled before the next two
    // commands follow.
    ASSERT_TRUE(adapter_.WaitForLog("recv from [127.0.0.1"));
    ASSERT_TRUE(SendCommand("new_mqtt_tcp"));
    ASSERT_TRUE(SendCommand("con_mqtt_1"));
    auto again = gateway_.WaitFor(
        will, [](const Json::Value& m) { return m.isObject() && m["gw_id"] == AdapterRun::kGwId; }, 8000, mark);
    ASSERT_TRUE(again) << "the new client connects and subscribes again";
    EXPECT_EQ(AdapterRun::kGwId, again->json["gw_id"].asString());
    EXPECT_TRUE(gateway_.WaitFor(Topic("/ptp_keepalive"), nullptr, 8000, mark));
}

} // namespace
