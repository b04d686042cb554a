/*
 * Checks XUdpServer and its registered stacks over real loopback sockets: each datagram reaches
 * the stacks in registration order, stacks answer through the server, and Start and Stop keep the
 * server's validity and log lines consistent. RecordingStack stores what the server's receive loop
 * hands it behind a mutex, and Peer stands in for an app with a plain socket. Tests wait with
 * WaitUntil rather than fixed sleeps, since delivery happens on the server's own thread.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "WaitUntil.h"
#include "XUdpServer.h"
#include "XUdpStack.h"

namespace {

class RecordingStack : public XUdpStack {
public:
    RecordingStack(XUdpServer* server, std::vector<std::string>* order, const char* name)
        : XUdpStack(server), order_(order), name_(name)
    {
    }
    // Called from the server's receive loop, so all it touches is under mutex_; Received and
    // LastFrom copy under the same lock.
    void ProcessUDPBuffer(int, unsigned char* data, int length, sockaddr_in* from, int) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        received_.emplace_back(reinterpret_cast<char*>(data), static_cast<size_t>(length));
        last_from_ = *from;
        // order_ may be null; when set it is shared between stacks, which together log the order
        // of the calls.
        if (order_) {
            order_->push_back(name_ + ":" + received_.back());
        }
    }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }
    sockaddr_in LastFrom()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return last_from_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> received_;
    sockaddr_in last_from_{};
    std::vector<std::string>* order_;
    std::string name_;
};

// A plain UDP socket on the loopback address, as an app would have.
class Peer {
public:
    Peer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Peer() { close(fd_); }
    void SendTo(unsigned short port, const std::string& data)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(static_cast<ssize_t>(data.size()),
                  sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }
    std::string Receive()
    {
        char buffer[2048];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<size_t>(n));
    }
    unsigned short Port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // Reads back the port the system chose, as bind used port 0.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

private:
    int fd_;
};

TEST(XUdpServerTest, EveryStackSeesEveryDatagramInRegistrationOrder)
{
    XUdpServer server;
    // Port 0 lets the system pick; GetBoundPort tells the peer where to send.
    ASSERT_EQ(0, server.Start(0));
    std::vector<std::string> order;
    RecordingStack first(&server, &order, "first");
    RecordingStack second(&server, &order, "second");
    server.RegisterStack(&first);
    server.RegisterStack(&second);
    // Registering first again must not make it see datagrams twice, as the expected order shows.
    server.RegisterStack(&first);
    Peer app;
    app.SendTo(server.GetBoundPort(), "one");
    app.SendTo(server.GetBoundPort(), "two");
    // Waiting on second is enough: for each datagram it is called after first.
    ASSERT_TRUE(WaitUntil([&] { return second.Received().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"first:one", "second:one", "first:two", "second:two"}), order);
    EXPECT_EQ(app.Port(), ntohs(first.LastFrom().sin_port));

    // Answers go back to the sender's address.
    sockaddr_in back = first.LastFrom();
    EXPECT_EQ(3, first.SendBuffer("abc", 3, &back, sizeof back));
    EXPECT_EQ("abc", app.Receive());
    EXPECT_EQ(3, first.SendBufferTo("xyz", 3, "127.0.0.1", app.Port()));
    EXPECT_EQ("xyz", app.Receive());
    // An address that does not parse makes SendBufferTo return -1.
    EXPECT_EQ(-1, first.SendBufferTo("xyz", 3, "not an address", app.Port()));
    // With the broadcast address set to loopback, BroadcastBuffer reaches the peer.
    server.SetBroadcastAddress("127.0.0.1");
    EXPECT_EQ(5, first.BroadcastBuffer("bcast", 5, app.Port()));
    EXPECT_EQ("bcast", app.Receive());

    server.UnregisterStack(&first);
    app.SendTo(server.GetBoundPort(), "three");
    ASSERT_TRUE(WaitUntil([&] { return second.Received().size() == 3; }));
    // first still holds only its two datagrams after being unregistered.
    EXPECT_EQ(2u, first.Received().size());
    server.UnregisterStack(&second);
}

// Only Stop ends the receive loop: an empty datagram is skipped and the
// next one still arrives.
TEST(XUdpServerTest, AnEmptyDatagramDoesNotEndTheLoop)
{
    LogCapture log;
    XUdpServer server;
    ASSERT_EQ(0, server.Start(0));
    RecordingStack stack(&server, nullptr, "stack");
    server.RegisterStack(&stack);
    Peer app;
    // A zero-length datagram goes first; only "after" may reach the stack.
    app.SendTo(server.GetBoundPort(), "");
    app.SendTo(server.GetBoundPort(), "after");
    ASSERT_TRUE(WaitUntil([&] { return stack.Received().size() == 1; }));
    EXPECT_EQ("after", stack.Received()[0]);
    EXPECT_TRUE(server.IsUDPValid());
    server.UnregisterStack(&stack);
}

TEST(XUdpServerTest, StopWakesTheLoopAndLeavesTheServerInvalid)
{
    LogCapture log;
    XUdpServer server;
    ASSERT_EQ(0, server.Start(0));
    // A second Start also returns 0 and only logs.
    EXPECT_EQ(0, server.Start(0));
    EXPECT_TRUE(log.Saw("Udp server already started."));
    EXPECT_TRUE(server.IsUDPValid());
    // The loop waits 3 s for a datagram; Stop must not wait for that to
    // pass, which a stop that only cleared a flag would, and it returns
    // only after the thread was joined.
    server.Stop();
    EXPECT_FALSE(server.IsUDPValid());
    EXPECT_TRUE(log.Saw("UDP server stoped."));
    const char byte = 0;
    // After Stop both sends fail with -1; port 9 is only a target.
    EXPECT_EQ(-1, server.SendBufferTo(&byte, 1, "127.0.0.1", 9));
    EXPECT_EQ(-1, server.BroadcastBuffer(&byte, 1, 9));
    // A second Stop only logs.
    server.Stop();
    EXPECT_TRUE(log.Saw("UDP server already stopped. "));
}

TEST(XUdpServerTest, APortThatCannotBeBoundFailsStart)
{
    LogCapture log;
    // holder takes a free port on any address first, so Start on that port cannot bind.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    XUdpServer server;
    EXPECT_EQ(-1, server.Start(ntohs(address.sin_port)));
    EXPECT_TRUE(log.Saw("bind receiver socket failed"));
    EXPECT_FALSE(server.IsUDPValid());
    close(holder);
    // The failed start left nothing behind: a later start works.
    EXPECT_EQ(0, server.Start(0));
}

} // namespace
