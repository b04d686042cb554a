#pragma once

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "FrameSplitter.h"
#include "QN_ClientCallBackHandler.h"
#include "WakeFd.h"

// The link to the hub vendor's control service: one TCP connection, the local
// login, "!"-framed JSON both ways. A thread of its own connects, logs in,
// receives and reconnects two seconds after any loss; other threads send.
class QN_Client {
public:
    QN_Client();
    ~QN_Client();
    QN_Client(const QN_Client&) = delete;
    QN_Client& operator=(const QN_Client&) = delete;

    // Before init; the hub service listens on the loopback address.
    void setServerPort(int port) { serverPort_ = port; }
    // Before init; how long a login may wait for its answer.
    void setLoginTimeoutMs(int timeoutMs) { loginTimeoutMs_ = timeoutMs; }
    // Starts the link thread. -1 without a handler.
    int init(const std::string& ccuId, const std::string& accessKey, QN_ClientCallBackHandler* handler);
    // Sends one request whole; the frame's length, or -1 when the link is not
    // WORKING or the send failed (the connection is then rebuilt).
    int sendRequest(const std::string& nodeid, const std::string& opcode, const Json::Value& arg,
                    const std::string& requester);
    ClientStatus getClientStatus() const { return static_cast<ClientStatus>(status_.load()); }
    static const char* getClientStatusStr(int status);
    // Stops the link thread and waits for it; never from a handler callback.
    void destroy();

    static std::string buildRequestFrame(const std::string& nodeid, const std::string& opcode,
                                         const Json::Value& arg, const std::string& requester);
    static constexpr int kLoginTimeoutMs = 5000;
    static constexpr int kReconnectDelayMs = 2000;

private:
    enum class Verdict { kKeep, kDrop };

    void linkLoop();
    int openConnection();
    void serveConnection(int fd);
    Verdict readOnce(int fd);
    Verdict processText(const std::string& text);
    Verdict onLoginAnswer(const std::string& opcode, const std::string& status);
    int sendFrame(const std::string& frame);
    void closeSocket();
    void setStatus(ClientStatus status);
    void pauseBeforeReconnect();

    std::string ccuId_;
    std::string accessKey_;
    std::string serverAddr_;
    int serverPort_ = 5000;
    int loginTimeoutMs_ = kLoginTimeoutMs;
    std::atomic<int> status_{UNINIT};
    QN_ClientCallBackHandler* handler_ = nullptr;

    std::mutex sendMutex_;
    int sock_ = -1;

    FrameSplitter splitter_;
    std::atomic<bool> destroyed_{false};
    WakeFd wake_;
    std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
    std::thread thread_;
};
