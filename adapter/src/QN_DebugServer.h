#pragma once

#include <string>
#include <thread>

#include "QN_WakeFd.h"
#include "QZ_MQTTSDK.h"

// The debug command port: UDP on the loopback address only, one command per
// datagram, acting on the gateway link.
class QN_DebugServer {
public:
    QN_DebugServer(QZ_MQTTSDK& sdk, std::string tcpBroker, std::string sslBroker);
    ~QN_DebugServer();
    QN_DebugServer(const QN_DebugServer&) = delete;
    QN_DebugServer& operator=(const QN_DebugServer&) = delete;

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
    QN_WakeFd wake_;
    std::thread thread_;
};
