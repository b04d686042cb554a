/*
 * Tests ZarniCore_Utils network helpers against the real host: a TCP probe of a host and port,
 * text forms of an IPv4 socket address, and address lookups by interface name. Listener gives the
 * probe a loopback port that accepts connections. InterfacesWithMac reads sysfs so MAC results can
 * be compared with what the kernel lists, and tests take other branches or skip when the host has
 * no such interface.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FreePort.h"
#include "LogCapture.h"
#include "ZarniCore_Utils.h"

namespace {

// A TCP socket listening on a loopback port of its own.
class Listener {
public:
    Listener()
    {
        // Binding port 0 lets the kernel pick a free port, read back with getsockname; port_ stays
        // -1 if any step fails.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

TEST(CheckMqttCanConnectTest, ListeningPortConnects)
{
    Listener listener;
    ASSERT_GT(listener.port(), 0);
    LogCapture log;
    EXPECT_EQ(0, ZarniCore_Utils::CheckMqttCanConnect("127.0.0.1", 9, listener.port()));
    EXPECT_TRUE(log.Saw("connect suc...[127.0.0.1]"));
    EXPECT_TRUE(log.Saw("check rc:0"));
    EXPECT_EQ(0, ZarniCore_Utils::CheckMqttCanConnect("localhost", 9, listener.port()));
}

TEST(CheckMqttCanConnectTest, HostLengthBoundsTheName)
{
    Listener listener;
    ASSERT_GT(listener.port(), 0);
    // Only the first 9 characters are used, so the ":trailing" suffix is never parsed.
    EXPECT_EQ(0, ZarniCore_Utils::CheckMqttCanConnect("127.0.0.1:trailing", 9, listener.port()));
}

TEST(CheckMqttCanConnectTest, ClosedPortFails)
{
    int port = FreePort();
    ASSERT_GT(port, 0);
    LogCapture log;
    EXPECT_NE(0, ZarniCore_Utils::CheckMqttCanConnect("127.0.0.1", 9, port));
    EXPECT_TRUE(log.Saw("connect failed...[127.0.0.1]"));
}

TEST(CheckMqttCanConnectTest, BadArgumentsFail)
{
    EXPECT_NE(0, ZarniCore_Utils::CheckMqttCanConnect(nullptr, 9, 1883));
    EXPECT_NE(0, ZarniCore_Utils::CheckMqttCanConnect("127.0.0.1", 0, 1883));
    // A host length of 0 and a port past 65535 are refused like a null host.
    EXPECT_NE(0, ZarniCore_Utils::CheckMqttCanConnect("127.0.0.1", 9, 70000));
}

TEST(AddressTest, TextOfSockAddr)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3883);
    inet_pton(AF_INET, "192.0.2.7", &address.sin_addr);
    // The port was stored in network byte order and comes back as 3883.
    EXPECT_EQ("192.0.2.7:3883", ZarniCore_Utils::string_from_addr(address));
    std::string ip;
    int port = 0;
    ZarniCore_Utils::GetIPPortFromSockAddrIn(address, ip, port);
    EXPECT_EQ("192.0.2.7", ip);
    EXPECT_EQ(3883, port);
}

TEST(InterfaceTest, LoopbackAddress)
{
    std::string ip;
    EXPECT_EQ(0, ZarniCore_Utils::GetLocalIPaddressPro(ip, "lo"));
    EXPECT_EQ("127.0.0.1", ip);
    EXPECT_EQ(-1, ZarniCore_Utils::GetLocalIPaddressPro(ip, "no-such-if0"));
}

struct SysInterface {
    int index;
    std::string name;
    std::string mac; // upper-case, no separators; empty for none
};

// The interfaces as the kernel lists them in sysfs, by index.
std::vector<SysInterface> InterfacesWithMac()
{
    std::vector<SysInterface> found;
    // Probes every index from 1 to 4095, so the result is ordered by index and front() is the
    // lowest-numbered interface.
    for (int index = 1; index < 4096; ++index) {
        char name[IF_NAMESIZE] = {};
        if (!if_indextoname(static_cast<unsigned>(index), name)) {
            continue;
        }
        std::ifstream type_file(std::string("/sys/class/net/") + name + "/type");
        std::ifstream address_file(std::string("/sys/class/net/") + name + "/address");
        int type = 0;
        std::string address;
        // A missing sysfs file leaves type 0 and the address empty, and the interface is then
        // dropped by the length check.
        type_file >> type;
        address_file >> address;
        if (type == 772 /* loopback */) {
            continue;
        }
        std::string mac;
        for (char c : address) {
            if (c != ':') {
                mac += static_cast<char>(toupper(c));
            }
        }
        // Keeps only a 12-character address without colons that is not all zeros.
        if (mac.size() == 12 && mac != "000000000000") {
            found.push_back({index, name, mac});
        }
    }
    return found;
}

TEST(InterfaceTest, NamedInterfaceGivesItsMac)
{
    std::vector<SysInterface> interfaces = InterfacesWithMac();
    if (interfaces.empty()) {
        GTEST_SKIP() << "no interface with a hardware address here";
    }
    for (const SysInterface& each : interfaces) {
        std::string mac;
        EXPECT_EQ(0, ZarniCore_Utils::GetAdapterMacAddress(mac, each.name));
        EXPECT_EQ(each.mac, mac) << each.name;
    }
}

TEST(InterfaceTest, LoopbackOrUnknownNameFallsBackToFirstOther)
{
    std::vector<SysInterface> interfaces = InterfacesWithMac();
    std::string mac;
    int result = ZarniCore_Utils::GetAdapterMacAddress(mac, "lo");
    if (interfaces.empty()) {
        // On a host with no listed interface, the two helpers disagree about "lo": -6 from one, 0
        // from the other.
        EXPECT_EQ(-6, result);
        EXPECT_EQ(0, ZarniCore_Utils::GetMacByGetAdaptersAddresses(mac, "lo"));
        return;
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(interfaces.front().mac, mac);
    std::string other;
    // An unknown name returns 1 yet still fills in the first listed interface's MAC.
    EXPECT_EQ(1, ZarniCore_Utils::GetMacByGetAdaptersAddresses(other, "no-such-if0"));
    EXPECT_EQ(interfaces.front().mac, other);
}

TEST(InterfaceTest, DefaultMacComesFromSomeInterface)
{
    std::vector<SysInterface> interfaces = InterfacesWithMac();
    std::string mac;
    int result = ZarniCore_Utils::GetAdapterMacAddress(mac);
    if (interfaces.empty()) {
        // With no usable interface the default lookup returns 3.
        EXPECT_EQ(3, result);
        return;
    }
    EXPECT_EQ(0, result);
    bool known = std::any_of(interfaces.begin(), interfaces.end(), [&](const SysInterface& i) { return i.mac == mac; });
    EXPECT_TRUE(known) << mac;
}

} // namespace
