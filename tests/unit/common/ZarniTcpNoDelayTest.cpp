#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZarniResult.h"
#include "ZarniTcpNoDelay.h"

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A listener on an ephemeral loopback port, with one connection made to it
// and accepted.
class Endpoint {
public:
    explicit Endpoint(int family = AF_INET) : listener_(socket(family, SOCK_STREAM, 0))
    {
        sockaddr_storage address{};
        socklen_t length = Loopback(family, &address);
        if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_.get(), 4) != 0 ||
            getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
        client_ = std::make_unique<Fd>(socket(family, SOCK_STREAM, 0));
        if (connect(client_->get(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
            accepted_ = std::make_unique<Fd>(accept(listener_.get(), nullptr, nullptr));
        }
    }

    bool ok() const { return accepted_ && accepted_->get() >= 0; }
    int port() const { return port_; }
    int client() const { return client_->get(); }
    int accepted() const { return accepted_->get(); }

    static socklen_t Loopback(int family, sockaddr_storage* address)
    {
        if (family == AF_INET6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(*address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            return sizeof(v6);
        }
        auto& v4 = reinterpret_cast<sockaddr_in&>(*address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(v4);
    }

private:
    Fd listener_;
    int port_ = 0;
    std::unique_ptr<Fd> client_;
    std::unique_ptr<Fd> accepted_;
};

std::string Format(const char* pattern, int port)
{
    char text[128];
    snprintf(text, sizeof(text), pattern, port);
    return text;
}

TEST(ZarniTcpNoDelayTest, OnlyTheConnectionToTheServerGetsIt)
{
    Endpoint server;
    Endpoint other;
    ASSERT_TRUE(server.ok() && other.ok());
    // A datagram socket connected to the same address and port is no link
    // to the server.
    Fd udp(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_storage address{};
    socklen_t length = Endpoint::Loopback(AF_INET, &address);
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(static_cast<uint16_t>(server.port()));
    ASSERT_EQ(0, connect(udp.get(), reinterpret_cast<sockaddr*>(&address), length));
    std::string server_address = Format("tcp://127.0.0.1:%d", server.port());

    EXPECT_EQ(std::vector<int>{server.client()}, ZarniTcpNoDelay::FindSockets(server_address));
    EXPECT_FALSE(ZarniTcpNoDelay::IsSet(server.client()));
    EXPECT_EQ(1, ZarniTcpNoDelay::Apply(server_address));

    EXPECT_TRUE(ZarniTcpNoDelay::IsSet(server.client()));
    EXPECT_FALSE(ZarniTcpNoDelay::IsSet(server.accepted()));
    EXPECT_FALSE(ZarniTcpNoDelay::IsSet(other.client()));
    EXPECT_FALSE(ZarniTcpNoDelay::IsSet(udp.get()));
}

TEST(ZarniTcpNoDelayTest, FindsTheSocketUnderEveryFormOfTheAddress)
{
    Endpoint server;
    ASSERT_TRUE(server.ok());
    for (const char* pattern : {"127.0.0.1:%d", "tcp://127.0.0.1:%d", "ssl://127.0.0.1:%d", "mqtt://localhost:%d",
                                "ws://127.0.0.1:%d/mqtt"}) {
        std::string address = Format(pattern, server.port());
        EXPECT_EQ(std::vector<int>{server.client()}, ZarniTcpNoDelay::FindSockets(address)) << address;
    }
}

TEST(ZarniTcpNoDelayTest, FindsAnIpv6Connection)
{
    Endpoint server(AF_INET6);
    if (!server.ok()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    std::string address = Format("tcp://[::1]:%d", server.port());
    EXPECT_EQ(1, ZarniTcpNoDelay::Apply(address));
    EXPECT_TRUE(ZarniTcpNoDelay::IsSet(server.client()));
    EXPECT_EQ(0, ZarniTcpNoDelay::Apply(Format("tcp://127.0.0.1:%d", server.port())));
}

TEST(ZarniTcpNoDelayTest, RefusesAddressesThatDoNotParseOrResolve)
{
    for (const char* address : {"", "tcp://", "tcp://:1883", "tcp://127.0.0.1:0", "tcp://127.0.0.1:65536",
                                "tcp://127.0.0.1:18x3", "tcp://[::1", "tcp://[::1]x1883",
                                "tcp://no-such-host.invalid:1883"}) {
        EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, ZarniTcpNoDelay::Apply(address)) << address;
        EXPECT_TRUE(ZarniTcpNoDelay::FindSockets(address).empty()) << address;
    }
}

} // namespace
