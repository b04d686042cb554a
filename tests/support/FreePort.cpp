/*
 * Finds a loopback port by binding to port 0 and reading back the port the kernel chose, then
 * closes the socket. The port is free only at that moment, and another process may take it before
 * the test uses it. PortAccepts tries one TCP connect, and WaitForPort polls it every 20 ms.
 */
#include "FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "WaitUntil.h"

int FreePort(bool udp)
{
    int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        // The port stays -1 when bind or getsockname fails.
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

bool PortAccepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

bool WaitForPort(int port, int timeout_ms)
{
    return WaitUntil([port] { return PortAccepts(port); }, timeout_ms, 20);
}
