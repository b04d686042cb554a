/*
 * Forwards connections made to a loopback gate on to the target port. The constructor only binds
 * to a kernel-chosen port, so port() is known before Open() starts listening. Open() starts one
 * thread that polls a wake pipe, the listener and every forwarded socket. Each accepted client
 * gets its own connection to the target, and peers_ maps both ends to each other so data read on
 * either side is sent to the other. The destructor wakes the poll through the pipe, joins the
 * thread, then closes every socket.
 */
#include "GatedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

} // namespace

GatedPort::GatedPort(int targetPort) : targetPort_(targetPort)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof(addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port_ = ntohs(addr.sin_port);
    }
}

GatedPort::~GatedPort()
{
    // stop_ is set before the pipe write so the woken loop ends instead of polling again.
    stop_ = true;
    if (thread_.joinable()) {
        char byte = 0;
        (void)!write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (const auto& peer : peers_) {
        close(peer.first);
    }
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool GatedPort::Open()
{
    // Refused if the bind failed or the gate is already open, or if listen or pipe fails, so the
    // thread is started at most once.
    if (port_ == 0 || thread_.joinable() || listen(listener_, 8) != 0 || pipe(wake_) != 0) {
        return false;
    }
    thread_ = std::thread(&GatedPort::Run, this);
    return true;
}

void GatedPort::Run()
{
    while (!stop_) {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& peer : peers_) {
            fds.push_back({peer.first, POLLIN, 0});
        }
        // Waits with no timeout, so only activity or the wake pipe ends it; a failed poll just
        // starts the loop again.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            Accept();
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            // Forwarding an earlier socket may have closed this one and its peer, so only sockets
            // still in peers_ are read.
            if (fds[i].revents != 0 && peers_.count(fds[i].fd) != 0) {
                Forward(fds[i].fd);
            }
        }
    }
}

void GatedPort::Accept()
{
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(targetPort_);
    // If the target cannot be reached, the client is closed at once and no pair is recorded.
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        close(client);
        if (server >= 0) {
            close(server);
        }
        return;
    }
    peers_[client] = server;
    peers_[server] = client;
}

void GatedPort::Forward(int from)
{
    char buf[16384];
    ssize_t n = recv(from, buf, sizeof(buf), 0);
    const int to = peers_[from];
    // End of stream, a read error or a short send closes both ends; MSG_NOSIGNAL keeps a send to a
    // closed peer from raising SIGPIPE.
    if (n <= 0 || send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
        Close(from);
    }
}

// Both map entries are removed along with both sockets, so neither end is polled again.
void GatedPort::Close(int fd)
{
    const int other = peers_[fd];
    peers_.erase(fd);
    peers_.erase(other);
    close(fd);
    close(other);
}
