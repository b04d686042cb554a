#pragma once

#include <netinet/in.h>

class XUdpServer;

// A protocol endpoint on the process's UDP socket: it sees every datagram
// the socket receives and sends through it. The server is borrowed and must
// outlive the stack.
//
// Threads: ProcessUDPBuffer runs on the server's receive thread; the send
// operations may be called from any thread.
class XUdpStack {
public:
    static constexpr int kNoServer = -129;

    explicit XUdpStack(XUdpServer* server = nullptr) : server_(server) {}
    virtual ~XUdpStack() = default;
    XUdpStack(const XUdpStack&) = delete;
    XUdpStack& operator=(const XUdpStack&) = delete;

    // One datagram, with its sender; the base ignores it.
    virtual void ProcessUDPBuffer(int socket, unsigned char* data, int length, sockaddr_in* from, int from_length);

    bool IsUDPValid() const;
    // The sendto result; -1 when the server is not valid, -129 without one.
    int BroadcastBuffer(const void* data, int length, unsigned short port);
    int SendBuffer(const void* data, int length, const sockaddr_in* to, int to_length);
    int SendBufferTo(const void* data, int length, const char* ipv4_text, unsigned short port);

    XUdpServer* GetUdpServer() const { return server_; }

protected:
    void SetUdpServer(XUdpServer* server) { server_ = server; }

private:
    XUdpServer* server_;
};
