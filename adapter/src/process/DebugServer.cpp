/*
 * Runs a UDP command listener on the loopback address in its own thread and maps each received
 * text command to a call on the MQTT SDK object. open() binds the socket and starts serve(), which
 * waits in poll() on both the socket and the WakeFd. close() signals the WakeFd, joins the thread
 * and only then closes the socket, so the thread never polls a closed descriptor. The destructor
 * calls close() again; that second call finds no thread to join and no socket to close.
 */
#include "DebugServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "LSC_Logger.h"

DebugServer::DebugServer(QZ_MQTTSDK& sdk, std::string tcpBroker, std::string sslBroker)
    : sdk_(sdk), tcpBroker_(std::move(tcpBroker)), sslBroker_(std::move(sslBroker))
{
}

DebugServer::~DebugServer() { close(); }

int DebugServer::open(int port)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A WakeFd that failed in the constructor would leave the thread no way to be stopped, so open
    // fails here too.
    if (fd_ < 0 || !wake_.valid()) {
        LSC_ERROR("create mqtt debug server failed. \n");
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        LSC_ERROR("bind mqtt debug server to local port failed. \n");
        ::close(fd_);
        fd_ = -1;
        return -1;
    }
    thread_ = std::thread(&DebugServer::serve, this);
    return 0;
}

void DebugServer::close()
{
    wake_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void DebugServer::serve()
{
    pthread_setname_np(pthread_self(), "tvm-debug");
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A stop request is checked before any read, so it wins over a waiting datagram.
        if (fds[1].revents != 0) {
            return;
        }
        char buf[kMaxCommandBytes + 1];
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        // A datagram longer than kMaxCommandBytes is cut to that length.
        ssize_t n = recvfrom(fd_, buf, kMaxCommandBytes, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            LSC_ERROR("recvfrom failed. \n");
            continue;
        }
        std::string command(buf, static_cast<size_t>(n));
        // For example "con_mqtt_0\r\n" becomes "con_mqtt_0".
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r' || command.back() == ' ')) {
            command.pop_back();
        }
        char address[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
        LSC_INFO("recv from [%s : %d]:  %s\n", address, static_cast<int>(ntohs(from.sin_port)), command.c_str());
        // The SDK calls are made from this thread.
        execute(command);
    }
}

void DebugServer::execute(const std::string& command)
{
    if (command == "new_mqtt_tcp") {
        sdk_.reinit(tcpBroker_);
    } else if (command == "new_mqtt_ssl") {
        sdk_.reinit(sslBroker_);
    } else if (command == "con_mqtt_0") {
        sdk_.con(0, 2);
    } else if (command == "con_mqtt_1") {
        sdk_.con(1, 2);
    } else if (command == "discon_mqtt") {
        sdk_.discon();
    } else if (command == "del_mqtt") {
        sdk_.destroy();
    } else {
        LSC_WARN("not support req:%s.\n", command.c_str());
    }
}
