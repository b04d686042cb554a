/*
 * Checks ZarniTcpNoDelay against real loopback sockets. FindSockets turns a broker address into
 * the descriptors of connected client sockets whose peer is that address. Apply sets the no-delay
 * option on them and returns how many it set, and IsSet reads the option back. Addresses that do
 * not parse or resolve give ZARNI_ERR_BAD_ARGUMENT from Apply and an empty list from FindSockets.
 */
#include <sys/socket.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopbackConnection.h"
#include "ZarniResult.h"
#include "ZarniTcpNoDelay.h"

namespace {

// Fills the port into a pattern holding one %d; 128 bytes is ample for the patterns used, and
// snprintf truncates rather than writing past the buffer.
std::string Format(const char* pattern, int port)
{
    char text[128];
    snprintf(text, sizeof(text), pattern, port);
    return text;
}

TEST(ZarniTcpNoDelayTest, OnlyTheConnectionToTheServerGetsIt)
{
    LoopbackConnection server;
    LoopbackConnection other;
    ASSERT_TRUE(server.ok() && other.ok());
    std::string server_address = Format("tcp://127.0.0.1:%d", server.port());

    // Only the client end whose peer is the server's port matches; the accepted end's peer is the
    // client's own port, so it is not found.
    EXPECT_EQ(std::vector<int>{server.client()}, ZarniTcpNoDelay::FindSockets(server_address));
    EXPECT_FALSE(ZarniTcpNoDelay::IsSet(server.client()));
    // The return value is the count of sockets set, here 1.
    EXPECT_EQ(1, ZarniTcpNoDelay::Apply(server_address));

    EXPECT_TRUE(ZarniTcpNoDelay::IsSet(server.client()));
    // The option must not spread to the accepted end, to the second connection or to the datagram
    // socket.
    EXPECT_FALSE(ZarniTcpNoDelay::IsSet(server.accepted()));
    EXPECT_FALSE(ZarniTcpNoDelay::IsSet(other.client()));
    EXPECT_FALSE(ZarniTcpNoDelay::IsSet(server.datagram()));
}

TEST(ZarniTcpNoDelayTest, FindsTheSocketUnderEveryFormOfTheAddress)
{
    LoopbackConnection server;
    ASSERT_TRUE(server.ok());
    // The scheme may be missing or be any of these, and a trailing path is ignored; localhost must
    // resolve to the same loopback peer.
    for (const char* pattern : {"127.0.0.1:%d", "tcp://127.0.0.1:%d", "ssl://127.0.0.1:%d", "mqtt://localhost:%d",
                                "ws://127.0.0.1:%d/mqtt"}) {
        std::string address = Format(pattern, server.port());
        EXPECT_EQ(std::vector<int>{server.client()}, ZarniTcpNoDelay::FindSockets(address)) << address;
    }
}

TEST(ZarniTcpNoDelayTest, FindsAnIpv6Connection)
{
    LoopbackConnection server(AF_INET6);
    if (!server.ok()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // An IPv4 address does not match an IPv6 connection, so nothing is set and the count is 0; the
    // bracketed form finds it.
    EXPECT_EQ(0, ZarniTcpNoDelay::Apply(Format("tcp://127.0.0.1:%d", server.port())));
    EXPECT_EQ(1, ZarniTcpNoDelay::Apply(Format("tcp://[::1]:%d", server.port())));
    EXPECT_TRUE(ZarniTcpNoDelay::IsSet(server.client()));
}

TEST(ZarniTcpNoDelayTest, RefusesAddressesThatDoNotParseOrResolve)
{
    // Empty host, port 0, a port above 65535, trailing non-digits, an unclosed bracket, junk after
    // the bracket and a name in the reserved .invalid domain must all be refused.
    for (const char* address : {"", "tcp://", "tcp://:1883", "tcp://127.0.0.1:0", "tcp://127.0.0.1:65536",
                                "tcp://127.0.0.1:18x3", "tcp://[::1", "tcp://[::1]x1883",
                                "tcp://no-such-host.invalid:1883"}) {
        EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, ZarniTcpNoDelay::Apply(address)) << address;
        EXPECT_TRUE(ZarniTcpNoDelay::FindSockets(address).empty()) << address;
    }
}

} // namespace
