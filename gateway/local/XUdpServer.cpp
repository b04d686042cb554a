/*
 * Owns one nonblocking UDP socket bound on every interface, and a receive thread that hands each
 * datagram to the registered stacks. Start binds the socket, creates an eventfd and only then
 * starts the thread. Stop clears running_, signals the eventfd so poll returns at once, joins the
 * thread and then closes both descriptors. Before each delivery the thread copies the stack list,
 * so registering a stack never waits on a running handler.
 */
#include "XUdpServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "XLog.h"
#include "XUdpStack.h"
#include "ZarniCore_Utils.h"

namespace {

std::mutex g_instance_mutex;
std::unique_ptr<XUdpServer> g_instance;

// Returns false for null text or for text that inet_pton does not accept as IPv4; SendBufferTo
// turns that into -1.
bool ToAddress(const char* ipv4_text, unsigned short port, sockaddr_in& address)
{
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return ipv4_text && inet_pton(AF_INET, ipv4_text, &address.sin_addr) == 1;
}

} // namespace

XUdpServer* XUdpServer::GetInstance()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    if (!g_instance) {
        g_instance = std::make_unique<XUdpServer>();
    }
    return g_instance.get();
}

// Unlike GetInstance it never creates the server, so it returns null before the first GetInstance
// or after FreeInstance.
XUdpServer* XUdpServer::GetInstanceOnly()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    return g_instance.get();
}

void XUdpServer::FreeInstance()
{
    // The instance is moved out under the lock and destroyed after the lock is released. The
    // destructor joins the receive thread, and a handler on that thread may itself call
    // GetInstance or GetInstanceOnly.
    std::unique_ptr<XUdpServer> instance;
    {
        std::lock_guard<std::mutex> guard(g_instance_mutex);
        instance = std::move(g_instance);
    }
}

XUdpServer::XUdpServer() = default;

// Quietly: the process's server may go with the other statics at exit,
// after the logger's sink.
XUdpServer::~XUdpServer() { StopServer(false); }

int XUdpServer::Start(unsigned short port)
{
    // A running server counts as success and keeps its current port.
    if (thread_.joinable()) {
        XLOG_INFO("Udp server already started.");
        return 0;
    }
    port_ = port;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        XLOG_ERROR("Create receiver socket failed(%d)!\r\n", errno);
        return -1;
    }
    // Stored before the options are set, so that every failure path below can close it through
    // CloseDescriptors.
    socket_ = fd;
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        XLOG_ERROR("Set recv socket SO_BROADCAST failed!");
        CloseDescriptors();
        return -1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        XLOG_ERROR("Set recv socket SO_REUSEADDR failed!");
        CloseDescriptors();
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        XLOG_ERROR("bind receiver socket failed");
        CloseDescriptors();
        return -1;
    }
    // With port 0 the kernel picks a free port; getsockname reads the port actually bound, so
    // GetBoundPort reports it.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound_port_ = ntohs(address.sin_port);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        XLOG_ERROR("Create receiver socket failed(%d)!\r\n", errno);
        CloseDescriptors();
        return -1;
    }
    XLOG_INFO("port number %d", bound_port_.load());
    XLOG_INFO("udp receiver bind at %d succeed...", bound_port_.load());
    // Set before the thread starts, or ReceiveLoop would see false and return at once.
    running_ = true;
    thread_ = std::thread([this] { ReceiveLoop(); });
    XLOG_INFO("Udp server thread started.");
    return 0;
}

void XUdpServer::Stop() { StopServer(true); }

void XUdpServer::StopServer(bool log)
{
    if (log) {
        XLOG_INFO("Try stop UDP server.");
    }
    // The exchange lets exactly one caller go on to join and close; a second Stop, or the
    // destructor after Stop, returns here.
    if (!running_.exchange(false)) {
        if (log) {
            XLOG_INFO("UDP server already stopped. ");
        }
        return;
    }
    // Writing the eventfd counter makes the thread's poll return now instead of after up to
    // kWaitMs.
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0 && log) {
        XLOG_WARN("UDP server wake failed(%d)", errno);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    // Closing only after the join keeps the receive thread from polling or reading a descriptor
    // that has been closed or reused.
    CloseDescriptors();
    if (log) {
        XLOG_INFO("UDP server stoped.");
    }
}

void XUdpServer::CloseDescriptors()
{
    int fd = socket_.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
    if (wake_fd_ >= 0) {
        close(wake_fd_);
        wake_fd_ = -1;
    }
}

// Null and duplicate pointers are ignored, so each stack is offered each datagram at most once.
void XUdpServer::RegisterStack(XUdpStack* stack)
{
    if (!stack) {
        return;
    }
    std::lock_guard<std::mutex> guard(stacks_mutex_);
    if (std::find(stacks_.begin(), stacks_.end(), stack) == stacks_.end()) {
        stacks_.push_back(stack);
    }
}

void XUdpServer::UnregisterStack(XUdpStack* stack)
{
    // Taking delivery_mutex_ first, in the same order Deliver takes both locks, waits out any
    // running delivery without deadlock.
    std::lock_guard<std::mutex> delivery(delivery_mutex_);
    std::lock_guard<std::mutex> guard(stacks_mutex_);
    stacks_.erase(std::remove(stacks_.begin(), stacks_.end(), stack), stacks_.end());
}

void XUdpServer::SetBroadcastAddress(const std::string& address)
{
    std::lock_guard<std::mutex> guard(broadcast_mutex_);
    broadcast_address_ = address;
}

int XUdpServer::BroadcastBuffer(const void* data, int length, unsigned short port)
{
    std::string address;
    {
        std::lock_guard<std::mutex> guard(broadcast_mutex_);
        address = broadcast_address_;
    }
    return SendBufferTo(data, length, address.c_str(), port);
}

int XUdpServer::SendBuffer(const void* data, int length, const sockaddr_in* to, int to_length)
{
    int fd = socket_;
    // socket_ is read once, so the check and the sendto use the same descriptor. Null data or
    // address, a negative length or a stopped server give -1 without sending.
    if (!running_ || fd < 0 || !data || length < 0 || !to) {
        return -1;
    }
    return static_cast<int>(
        sendto(fd, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(to), to_length));
}

int XUdpServer::SendBufferTo(const void* data, int length, const char* ipv4_text, unsigned short port)
{
    sockaddr_in address;
    if (!ToAddress(ipv4_text, port, address)) {
        return -1;
    }
    return SendBuffer(data, length, &address, sizeof address);
}

void XUdpServer::ReceiveLoop()
{
    pthread_setname_np(pthread_self(), "qhb-udp");
    auto buffer = std::make_unique<unsigned char[]>(kReceiveBufferSize);
    while (running_) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        int64_t started = ZarniCore_Utils::GetMillisecondFrom1970();
        // Returns on a datagram, on Stop's eventfd write, or after kWaitMs. The eventfd is never
        // read, but by the time it is written running_ is already false, so the check below ends
        // the loop.
        int ready = poll(fds, 2, kWaitMs);
        if (!running_) {
            break;
        }
        if (ready < 0) {
            // Any other error is logged, then a short wait on the eventfd alone keeps a lasting
            // error from spinning the thread.
            if (errno != EINTR && errno != EAGAIN) {
                XLOG_ERROR("select error (%d)\n", errno);
                // Nothing will change at once; the next wait is bounded by
                // the wake descriptor, which Stop signals.
                poll(&fds[1], 1, 100);
            }
            continue;
        }
        if (ready == 0) {
            int64_t used = ZarniCore_Utils::GetMillisecondFrom1970() - started;
            // Only a timeout that came back in under 300 ms, far short of kWaitMs, gets a debug
            // line.
            if (used < 300) {
                XLOG_DEBUG("Select used %d ms\n", static_cast<int>(used));
            }
            continue;
        }
        // POLLERR also calls ReceiveOne, whose failing recvfrom logs the error and ends the burst.
        if (fds[0].revents & (POLLIN | POLLERR)) {
            // Drain what is waiting, a bounded number at a time so that
            // Stop is seen.
            for (int i = 0; i < 64 && running_ && ReceiveOne(buffer.get()); ++i) {
            }
        }
    }
}

bool XUdpServer::ReceiveOne(unsigned char* buffer)
{
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(socket_, buffer, kReceiveBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n > 0) {
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        // The hex dump is built only when debug logging is enabled, since GetBufHex formats the
        // whole datagram.
        if (g_log_instance_ && g_log_instance_->IsEnabled(XLOG_LEVEL_DEBUG)) {
            XLOG_DEBUG("XUdpServer RECV DATA from %s:%d, LEN : %d, PAYLOAD : %s", address, ntohs(from.sin_port),
                       static_cast<int>(n), ZarniCore_Utils::GetBufHex(buffer, static_cast<int>(n), false, false).c_str());
        }
        Deliver(buffer, static_cast<int>(n), &from, static_cast<int>(from_length));
        return true;
    }
    // An empty datagram is consumed, and true keeps the burst going.
    if (n == 0) {
        XLOG_DEBUG("XUdpServer empty datagram skipped");
        return true;
    }
    // Nothing more is queued, or the call was interrupted: end the burst and return to poll.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return false;
    }
    if (errno == ETIMEDOUT) {
        XLOG_WARN("Recv data from udp overtime");
    } else {
        XLOG_ERROR("Recv data from udp failed(%d)", errno);
    }
    return false;
}

void XUdpServer::Deliver(unsigned char* data, int length, sockaddr_in* from, int from_length)
{
    // The stack list is copied under stacks_mutex_, which is released before the handlers run, so
    // RegisterStack proceeds during a delivery. A stack registered meanwhile sees only the next
    // datagram.
    std::lock_guard<std::mutex> delivery(delivery_mutex_);
    std::vector<XUdpStack*> stacks;
    {
        std::lock_guard<std::mutex> guard(stacks_mutex_);
        stacks = stacks_;
    }
    // Counted even when no stack is registered.
    ++received_;
    for (XUdpStack* stack : stacks) {
        stack->ProcessUDPBuffer(socket_, data, length, from, from_length);
    }
}
