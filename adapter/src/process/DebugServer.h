#pragma once

#include <string>
#include <thread>

#include "QZ_MQTTSDK.h"
#include "WakeFd.h"

// The debug command port: UDP on the loopback address only, one command per
// datagram, acting on the gateway link.
class DebugServer {
public:
    DebugServer(QZ_MQTTSDK& sdk, std::string tcpBroker, std::string sslBroker);
    ~DebugServer();
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;

    // Binds 127.0.0.1:port and starts the thread. 0, or -1 (logged) when the
    // socket cannot be had; the program goes on without it.
    int open(int port);
    void close();

    static constexpr size_t kMaxCommandBytes = 512;

private:
    void serve();
    void execute(const std::string& command);

    QZ_MQTTSDK& sdk_;
    std::string tcpBroker_;
    std::string sslBroker_;
    int fd_ = -1;
    WakeFd wake_;
    std::thread thread_;
};
