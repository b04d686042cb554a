/*
 * Finds this process's TCP connections to one MQTT server from outside the library and switches
 * Nagle off on them. An address is cut into scheme, host and port, and the host is resolved to
 * every address it has. Each descriptor listed in /proc/self/fd that is a TCP socket whose peer
 * equals one of those endpoints is kept. FindSockets and Apply share that path, and nothing is
 * kept between calls.
 */
#include "ZarniTcpNoDelay.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ZarniResult.h"

namespace {

struct HostPort {
    std::string host;
    std::string port;
};

// The library's default port for each scheme, for an address without one.
const char* DefaultPort(const std::string& scheme)
{
    // An empty scheme, as in a bare "host:port", falls through to 1883, and so do "tcp" and
    // "mqtt".
    if (scheme == "ssl" || scheme == "mqtts") {
        return "8883";
    }
    if (scheme == "ws") {
        return "80";
    }
    if (scheme == "wss") {
        return "443";
    }
    return "1883";
}

bool ValidPort(const std::string& port)
{
    // The length and digit checks come before strtol, so it never sees signs, blanks or overflow;
    // "08883" passes as 8883, while "0" and "65536" fail.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long value = std::strtol(port.c_str(), nullptr, 10);
    return value > 0 && value <= 65535;
}

// host and port text of "host:port", "host", "[v6]:port" or "[v6]".
bool SplitHostPort(const std::string& authority, std::string* host, std::string* port)
{
    if (authority.empty() || authority[0] != '[') {
        // The last colon splits host from port, so "broker:1883" gives "broker" and "1883". With
        // no colon, npos takes the whole text as host and leaves the port empty.
        size_t colon = authority.rfind(':');
        *host = authority.substr(0, colon);
        *port = colon == std::string::npos ? "" : authority.substr(colon + 1);
        return true;
    }
    size_t close = authority.find(']');
    if (close == std::string::npos) {
        return false;
    }
    *host = authority.substr(1, close - 1);
    std::string tail = authority.substr(close + 1);
    // Only a colon may follow the bracket: "[::1]:8883" gives "::1" and "8883", "[::1]" gives an
    // empty port, and "[::1]x" fails.
    if (!tail.empty() && tail[0] != ':') {
        return false;
    }
    *port = tail.empty() ? "" : tail.substr(1);
    return true;
}

bool ParseAddress(const std::string& address, HostPort* out)
{
    std::string rest = address;
    std::string scheme;
    size_t scheme_end = rest.find("://");
    if (scheme_end != std::string::npos) {
        scheme = rest.substr(0, scheme_end);
        rest = rest.substr(scheme_end + 3);
    }
    // A websocket address goes on with its path.
    std::string port;
    if (!SplitHostPort(rest.substr(0, rest.find('/')), &out->host, &port)) {
        return false;
    }
    out->port = port.empty() ? DefaultPort(scheme) : port;
    return !out->host.empty() && ValidPort(out->port);
}

// The library resolved the same name a moment before it connected, so this
// lookup is answered as quickly as that one was.
bool Resolve(const HostPort& server, std::vector<sockaddr_storage>* addresses)
{
    addrinfo hints{};
    // Any family is asked for, so a peer the library reached over IPv4 or over IPv6 is matched.
    // The port goes in as the service, so each address already carries it for the comparison with
    // getpeername.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(server.host.c_str(), server.port.c_str(), &hints, &found) != 0) {
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        // An entry that would not fit in sockaddr_storage is skipped rather than copied past its
        // end.
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        addresses->push_back(address);
    }
    return !addresses->empty();
}

bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        // Only family, port and address are compared; IPv6 flow info and scope id are ignored.
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

bool IntOption(int fd, int level, int name, int* value)
{
    socklen_t length = sizeof(*value);
    // The length check rejects an option whose value is not the size of an int.
    return getsockopt(fd, level, name, value, &length) == 0 && length == sizeof(*value);
}

// Anything else (a file, a pipe, a UDP socket connected to the same address)
// is left alone.
bool IsTcpSocket(int fd)
{
    // SO_TYPE alone would also accept a Unix stream socket, whose protocol is not IPPROTO_TCP, so
    // both options are checked.
    int type = 0;
    int protocol = 0;
    return IntOption(fd, SOL_SOCKET, SO_TYPE, &type) && type == SOCK_STREAM &&
           IntOption(fd, SOL_SOCKET, SO_PROTOCOL, &protocol) && protocol == IPPROTO_TCP;
}

bool PeerIsOneOf(int fd, const std::vector<sockaddr_storage>& addresses)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    // This fails on an unconnected socket or on anything that is not a socket, so such a
    // descriptor never matches.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return false;
    }
    for (const sockaddr_storage& address : addresses) {
        if (SameEndpoint(peer, address)) {
            return true;
        }
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::vector<int> OpenDescriptors()
{
    std::vector<int> fds;
    std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
    if (!dir) {
        return fds;
    }
    // The directory's own descriptor shows up in its listing while the directory is open, so it is
    // left out. "." and ".." fail the number check because strtol reads no digit from them.
    int own = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 0 || fd == own) {
            continue;
        }
        fds.push_back(static_cast<int>(fd));
    }
    return fds;
}

bool ResolveAddress(const std::string& server_address, std::vector<sockaddr_storage>* addresses)
{
    HostPort server;
    return ParseAddress(server_address, &server) && Resolve(server, addresses);
}

std::vector<int> SocketsTo(const std::vector<sockaddr_storage>& addresses)
{
    std::vector<int> sockets;
    for (int fd : OpenDescriptors()) {
        if (IsTcpSocket(fd) && PeerIsOneOf(fd, addresses)) {
            sockets.push_back(fd);
        }
    }
    return sockets;
}

} // namespace

std::vector<int> ZarniTcpNoDelay::FindSockets(const std::string& server_address)
{
    std::vector<sockaddr_storage> addresses;
    // A failed parse or lookup gives the same empty result as finding no matching socket.
    if (!ResolveAddress(server_address, &addresses)) {
        return {};
    }
    return SocketsTo(addresses);
}

int ZarniTcpNoDelay::Apply(const std::string& server_address)
{
    std::vector<sockaddr_storage> addresses;
    if (!ResolveAddress(server_address, &addresses)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int set = 0;
    const int on = 1;
    for (int fd : SocketsTo(addresses)) {
        // Should fd have been closed and taken again since it was found, the
        // call fails on anything but a TCP socket and is harmless on one.
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0) {
            ++set;
        }
    }
    // 0 means that no socket matched or that none took the option; only an unusable address gives
    // a negative value.
    return set;
}

bool ZarniTcpNoDelay::IsSet(int fd)
{
    int on = 0;
    return IsTcpSocket(fd) && IntOption(fd, IPPROTO_TCP, TCP_NODELAY, &on) && on != 0;
}
