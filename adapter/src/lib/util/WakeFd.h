#pragma once

// An event descriptor that a thread waiting in poll() watches beside its
// socket, so that a stop request reaches it at once.
class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void wake();
    void clear();

private:
    int fd_;
};
