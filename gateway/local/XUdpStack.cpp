/*
 * Gives every stack a no-op datagram handler and send calls that forward to the borrowed server.
 * Without a server they return kNoServer (-129), so a missing server is told apart from the
 * server's own -1.
 */
#include "XUdpStack.h"

#include "XUdpServer.h"

void XUdpStack::ProcessUDPBuffer(int, unsigned char*, int, sockaddr_in*, int) {}

bool XUdpStack::IsUDPValid() const { return server_ && server_->IsUDPValid(); }

int XUdpStack::BroadcastBuffer(const void* data, int length, unsigned short port)
{
    return server_ ? server_->BroadcastBuffer(data, length, port) : kNoServer;
}

int XUdpStack::SendBuffer(const void* data, int length, const sockaddr_in* to, int to_length)
{
    return server_ ? server_->SendBuffer(data, length, to, to_length) : kNoServer;
}

int XUdpStack::SendBufferTo(const void* data, int length, const char* ipv4_text, unsigned short port)
{
    return server_ ? server_->SendBufferTo(data, length, ipv4_text, port) : kNoServer;
}
