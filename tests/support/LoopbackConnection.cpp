/*
 * Builds a connected pair of real TCP sockets and a connected UDP socket on one loopback address.
 * Open binds a listener to port 0, reads back the chosen port, connects a client and accepts it,
 * then connects a datagram socket to the same address and port. After any failure all four
 * descriptors are -1, so ok() is false; otherwise the destructor closes each one.
 */
#include "LoopbackConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <initializer_list>

namespace {

socklen_t Loopback(int family, sockaddr_storage* address)
{
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        return sizeof(*v6);
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof(*v4);
}

int PortOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

} // namespace

LoopbackConnection::LoopbackConnection(int family)
{
    // Open stops at the first failing step and can leave some sockets open, such as a datagram
    // socket whose connect failed. These are closed and reset, because ok() looks only at
    // datagram_.
    if (!Open(family)) {
        for (int* fd : {&listener_, &client_, &accepted_, &datagram_}) {
            if (*fd >= 0) {
                close(*fd);
            }
            *fd = -1;
        }
    }
}

LoopbackConnection::~LoopbackConnection()
{
    for (int fd : {listener_, client_, accepted_, datagram_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool LoopbackConnection::Open(int family)
{
    sockaddr_storage address{};
    socklen_t length = Loopback(family, &address);
    listener_ = socket(family, SOCK_STREAM, 0);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    port_ = PortOf(address);
    client_ = socket(family, SOCK_STREAM, 0);
    if (client_ < 0 || connect(client_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return false;
    }
    // The client connect has already completed against backlog 1, so accept takes the queued
    // connection at once.
    accepted_ = accept(listener_, nullptr, nullptr);
    datagram_ = socket(family, SOCK_DGRAM, 0);
    // A datagram connect only sets the default peer, so it succeeds with nothing listening on UDP
    // at that port.
    return accepted_ >= 0 && datagram_ >= 0 &&
           connect(datagram_, reinterpret_cast<sockaddr*>(&address), length) == 0;
}
