#pragma once

#include <sys/socket.h>

// A TCP listener on an ephemeral loopback port with one connection made to it
// and accepted, and a datagram socket connected to the same address and port:
// real sockets for the code that looks a connection up by its peer.
class LoopbackConnection {
public:
    // AF_INET (127.0.0.1) or AF_INET6 (::1); ok() is false where that
    // loopback address is missing.
    explicit LoopbackConnection(int family = AF_INET);
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    bool ok() const { return datagram_ >= 0; }
    int port() const { return port_; }
    // The connecting end, whose peer is the listener.
    int client() const { return client_; }
    // The listener's end of the same connection.
    int accepted() const { return accepted_; }
    int datagram() const { return datagram_; }

private:
    bool Open(int family);

    int listener_ = -1;
    int client_ = -1;
    int accepted_ = -1;
    int datagram_ = -1;
    int port_ = 0;
};
