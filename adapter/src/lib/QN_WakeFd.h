#pragma once

// An event descriptor that a thread waiting in poll() watches beside its
// socket, so that a stop request reaches it at once.
class QN_WakeFd {
public:
    QN_WakeFd();
    ~QN_WakeFd();
    QN_WakeFd(const QN_WakeFd&) = delete;
    QN_WakeFd& operator=(const QN_WakeFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void wake();
    void clear();

private:
    int fd_;
};
