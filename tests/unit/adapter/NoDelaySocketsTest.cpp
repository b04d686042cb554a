/*
 * Checks that NoDelaySockets picks out only the client end of a TCP connection to a given address
 * and sets the option on that one socket. LoopbackConnection builds real connections for this.
 * find lists matching descriptors, apply sets the option and returns how many it set or -1, and
 * isSet reads the option back.
 */
#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopbackConnection.h"
#include "NoDelaySockets.h"

namespace {

TEST(NoDelaySocketsTest, OnlyTheConnectionToTheBrokerGetsIt)
{
    LoopbackConnection broker;
    LoopbackConnection other;
    ASSERT_TRUE(broker.ok() && other.ok());
    const std::string port = std::to_string(broker.port());

    // The scheme, or its absence, makes no difference, and a host name is resolved first, so all
    // three forms match the same client descriptor.
    for (const std::string& address : {"tcp://127.0.0.1:" + port, "127.0.0.1:" + port, "ssl://localhost:" + port}) {
        EXPECT_EQ(std::vector<int>{broker.client()}, NoDelaySockets::find(address)) << address;
    }
    EXPECT_FALSE(NoDelaySockets::isSet(broker.client()));
    EXPECT_EQ(1, NoDelaySockets::apply("tcp://127.0.0.1:" + port));

    EXPECT_TRUE(NoDelaySockets::isSet(broker.client()));
    // The accepted end shares the port but is the server side of the connection, so it stays
    // unset.
    EXPECT_FALSE(NoDelaySockets::isSet(broker.accepted()));
    EXPECT_FALSE(NoDelaySockets::isSet(broker.datagram()));
    EXPECT_FALSE(NoDelaySockets::isSet(other.client()));
}

TEST(NoDelaySocketsTest, FindsAnIpv6Connection)
{
    LoopbackConnection broker(AF_INET6);
    if (!broker.ok()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_EQ(1, NoDelaySockets::apply("tcp://[::1]:" + std::to_string(broker.port())));
    EXPECT_TRUE(NoDelaySockets::isSet(broker.client()));
}

TEST(NoDelaySocketsTest, RefusesAddressesThatDoNotParseOrResolve)
{
    // Each of these gives -1 from apply and an empty list from find: a port of 0 or 65536 is
    // outside 1..65535, "18x3" is not a number, the bracket is unclosed, and a ".invalid" host
    // never resolves.
    for (const char* address : {"", "tcp://", "tcp://127.0.0.1:0", "tcp://127.0.0.1:65536", "tcp://127.0.0.1:18x3",
                                "tcp://[::1", "tcp://no-such-host.invalid:1883"}) {
        EXPECT_EQ(-1, NoDelaySockets::apply(address)) << address;
        EXPECT_TRUE(NoDelaySockets::find(address).empty()) << address;
    }
}

} // namespace
