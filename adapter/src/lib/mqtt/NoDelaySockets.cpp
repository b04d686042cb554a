/*
 * Resolves a broker address string to the socket addresses of its host and port. It then walks
 * this process's open descriptor numbers in /proc/self/fd and keeps the TCP stream sockets whose
 * peer address and port equal one of those addresses. find returns those numbers, apply sets
 * TCP_NODELAY on each and counts the successes, and isSet reads the option back from one
 * descriptor. Each call resolves the address again, so nothing is kept between calls.
 */
#include "NoDelaySockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

namespace {

using Endpoints = std::vector<sockaddr_storage>;

// scheme, then a bracketed IPv6 host or a plain one, then the port.
const std::regex kAddress(R"(^(?:([a-z]+)://)?(?:\[([^\]]+)\]|([^:/\[\]]+))(?::([0-9]{1,5}))?(?:/.*)?$)");

// Used only when the address names no port: "ssl" or "mqtts" give 8883, "ws" 80, "wss" 443, and
// anything else, "tcp" or no scheme included, gives 1883.
std::string defaultPort(const std::string& scheme)
{
    if (scheme == "ssl" || scheme == "mqtts") {
        return "8883";
    }
    if (scheme == "ws" || scheme == "wss") {
        return scheme == "ws" ? "80" : "443";
    }
    return "1883";
}

bool resolve(const std::string& brokerAddr, Endpoints& out)
{
    std::smatch parts;
    if (!std::regex_match(brokerAddr, parts, kAddress)) {
        return false;
    }
    std::string host = parts[2].matched ? parts[2].str() : parts[3].str();
    std::string port = parts[4].matched ? parts[4].str() : defaultPort(parts[1].str());
    // The pattern allows up to five digits, so "0" or "99999" get here and are refused; five
    // digits cannot overflow stoi.
    if (std::stoi(port) < 1 || std::stoi(port) > 65535) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Answered as fast as the library's own lookup of the same name was.
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) {
        return false;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(list, freeaddrinfo);
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        sockaddr_storage endpoint{};
        // An entry longer than sockaddr_storage is skipped, not cut short.
        if (ai->ai_addrlen <= sizeof(endpoint)) {
            std::memcpy(&endpoint, ai->ai_addr, ai->ai_addrlen);
            out.push_back(endpoint);
        }
    }
    return !out.empty();
}

// Only family, port and address are compared; IPv6 flow info and scope id play no part.
bool matches(const sockaddr_storage& peer, const sockaddr_storage& want)
{
    if (peer.ss_family != want.ss_family) {
        return false;
    }
    if (peer.ss_family == AF_INET6) {
        auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        auto& w = reinterpret_cast<const sockaddr_in6&>(want);
        return p.sin6_port == w.sin6_port && IN6_ARE_ADDR_EQUAL(&p.sin6_addr, &w.sin6_addr);
    }
    auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    auto& w = reinterpret_cast<const sockaddr_in&>(want);
    return peer.ss_family == AF_INET && p.sin_port == w.sin_port && p.sin_addr.s_addr == w.sin_addr.s_addr;
}

int socketOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof(value);
    // A failed read gives -1, which never equals SOCK_STREAM or IPPROTO_TCP and reads as off in
    // isSet.
    return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

// Files, pipes, UNIX sockets and a UDP socket connected to the same address
// stay untouched.
bool isTcp(int fd)
{
    return socketOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_STREAM &&
           socketOption(fd, SOL_SOCKET, SO_PROTOCOL) == IPPROTO_TCP;
}

bool connectedTo(int fd, const Endpoints& broker)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        return false;
    }
    for (const auto& endpoint : broker) {
        if (matches(peer, endpoint)) {
            return true;
        }
    }
    return false;
}

std::vector<int> socketsTo(const Endpoints& broker)
{
    std::vector<int> found;
    std::error_code error;
    // With the error_code constructor, an unreadable directory gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        // Only names of one to nine digits are taken, so stoi below neither throws nor overflows.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) {
            continue;
        }
        int fd = std::stoi(name);
        if (isTcp(fd) && connectedTo(fd, broker)) {
            found.push_back(fd);
        }
    }
    return found;
}

} // namespace

std::vector<int> NoDelaySockets::find(const std::string& brokerAddr)
{
    Endpoints broker;
    return resolve(brokerAddr, broker) ? socketsTo(broker) : std::vector<int>{};
}

int NoDelaySockets::apply(const std::string& brokerAddr)
{
    Endpoints broker;
    if (!resolve(brokerAddr, broker)) {
        return -1;
    }
    int count = 0;
    int on = 1;
    // A failure on one descriptor does not stop the rest. A result of 0 means the address resolved
    // but no socket matched.
    for (int fd : socketsTo(broker)) {
        // A number closed and reused since: the call fails on anything but TCP.
        count += setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 ? 1 : 0;
    }
    return count;
}

bool NoDelaySockets::isSet(int fd) { return isTcp(fd) && socketOption(fd, IPPROTO_TCP, TCP_NODELAY) > 0; }
