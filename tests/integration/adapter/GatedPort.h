#pragma once

#include <atomic>
#include <map>
#include <thread>

// A loopback port in front of another: until Open() nothing listens on it,
// so connections are refused; after Open() each connection is forwarded to
// the target port. Lets a test hold a client away from a running server for
// as long as it needs.
class GatedPort {
public:
    explicit GatedPort(int targetPort);
    ~GatedPort();
    GatedPort(const GatedPort&) = delete;
    GatedPort& operator=(const GatedPort&) = delete;

    int port() const { return port_; }
    bool Open();

private:
    void Run();
    void Accept();
    void Forward(int from);
    void Close(int fd);

    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::map<int, int> peers_; // each forwarded socket -> the other end
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
