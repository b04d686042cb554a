#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class XUdpStack;

// The process's one UDP socket for the local network: every datagram it
// receives is offered, in registration order, to each registered stack.
//
// Threads: the receive thread ("qhb-udp") delivers datagrams; it waits on
// the socket and a wake descriptor, so Stop wakes it at once, joins it and
// only then closes the socket. Only Stop ends the thread: an empty datagram,
// a receive that finds nothing or fails is logged and skipped.
//
// Delivery holds delivery_mutex_ while it calls the stacks, so that
// UnregisterStack returns only once no delivery to that stack runs; a stack
// must therefore not unregister itself from inside ProcessUDPBuffer. The
// send operations take no lock and may be called from any thread, a stack's
// handler included.
class XUdpServer {
public:
    static constexpr int kReceiveBufferSize = 32768;
    static constexpr int kWaitMs = 3000;
    static constexpr const char* kDefaultBroadcastAddress = "255.255.255.255";

    // The process's server (created on first use), as the other
    // singletons of the gateway.
    static XUdpServer* GetInstance();
    static XUdpServer* GetInstanceOnly();
    static void FreeInstance();

    XUdpServer();
    ~XUdpServer();
    XUdpServer(const XUdpServer&) = delete;
    XUdpServer& operator=(const XUdpServer&) = delete;

    // 0 once the socket is bound (port 0 takes any free port, see
    // GetBoundPort) and the receive thread runs; -1 when the socket cannot
    // be made, configured or bound, leaving the server stopped.
    int Start(unsigned short port);
    void Stop();
    bool IsUDPValid() const { return running_ && socket_ >= 0; }
    unsigned short GetBoundPort() const { return bound_port_; }

    void RegisterStack(XUdpStack* stack);
    void UnregisterStack(XUdpStack* stack);

    // Where BroadcastBuffer sends; dotted IPv4 text.
    void SetBroadcastAddress(const std::string& address);
    // The sendto result; -1 when not valid or the address is unusable.
    int BroadcastBuffer(const void* data, int length, unsigned short port);
    int SendBuffer(const void* data, int length, const sockaddr_in* to, int to_length);
    int SendBufferTo(const void* data, int length, const char* ipv4_text, unsigned short port);

    // Datagrams delivered to the stacks so far.
    uint64_t GetReceivedCount() const { return received_; }

private:
    void StopServer(bool log);
    void ReceiveLoop();
    // Reads what is waiting; false when nothing was there.
    bool ReceiveOne(unsigned char* buffer);
    void Deliver(unsigned char* data, int length, sockaddr_in* from, int from_length);
    void CloseDescriptors();

    std::atomic<bool> running_{false};
    std::atomic<int> socket_{-1};
    int wake_fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<unsigned short> bound_port_{0};
    std::thread thread_;
    std::atomic<uint64_t> received_{0};

    std::mutex stacks_mutex_;
    std::vector<XUdpStack*> stacks_;
    std::mutex delivery_mutex_;

    std::mutex broadcast_mutex_;
    std::string broadcast_address_ = kDefaultBroadcastAddress;
};
