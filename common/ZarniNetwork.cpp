/*
 * Linux helpers for interface addresses and a reachability probe. IPv4 addresses come from
 * getifaddrs; hardware addresses come from an if_nameindex scan plus ioctl calls on a throw-away
 * datagram socket. The small RAII holders release each socket and list on every return.
 * CheckMqttCanConnect resolves a host, prefers an IPv4 result, and tries a non-blocking TCP
 * connect bounded by kConnectTimeoutMs, closing the socket whatever the outcome.
 */
#include "ZarniNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "XLog.h"
#include "ZarniCore_Utils.h"

namespace {

constexpr int kMacBytes = 6;

class SocketHolder {
public:
    explicit SocketHolder(int fd) : fd_(fd) {}
    ~SocketHolder()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct NameIndexFree {
    void operator()(struct if_nameindex* list) const { if_freenameindex(list); }
};

struct IfAddrsFree {
    void operator()(struct ifaddrs* list) const { freeifaddrs(list); }
};

struct AddrInfoFree {
    void operator()(struct addrinfo* list) const { freeaddrinfo(list); }
};

// Zeroed first so the copied name stays NUL-terminated; a name needing the whole ifr_name array,
// with no room left for the terminator, is refused.
bool FillRequest(struct ifreq& request, const char* name)
{
    memset(&request, 0, sizeof(request));
    size_t length = strlen(name);
    if (length >= sizeof(request.ifr_name)) {
        return false;
    }
    memcpy(request.ifr_name, name, length);
    return true;
}

// The hardware address of an interface, empty when it has none.
std::string HardwareAddress(int fd, const char* name)
{
    struct ifreq request;
    if (!FillRequest(request, name) || ioctl(fd, SIOCGIFHWADDR, &request) < 0) {
        return std::string();
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    // An all-zero hardware address counts as none, so such interfaces are skipped by the scans.
    bool all_zero = true;
    for (int i = 0; i < kMacBytes; ++i) {
        all_zero = all_zero && bytes[i] == 0;
    }
    return all_zero ? std::string() : ZarniCore_Utils::GetMacHex(bytes, kMacBytes);
}

std::string StripBrackets(const char* host, int host_length)
{
    // host need not be NUL-terminated: at most host_length bytes are read, fewer if a NUL comes
    // first. A bracketed IPv6 literal such as "[::1]" becomes "::1" for getaddrinfo.
    std::string name(host, strnlen(host, static_cast<size_t>(host_length)));
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    return name;
}

const struct addrinfo* PreferIPv4(const struct addrinfo* list)
{
    // Falls back to the list's first entry when no IPv4 result exists.
    for (const struct addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            return entry;
        }
    }
    return list;
}

// 0 when the connection was made within the time-out.
int ConnectWithin(int fd, const struct sockaddr* address, socklen_t length, int timeout_ms)
{
    if (connect(fd, address, length) == 0) {
        return 0;
    }
    // The socket is non-blocking, so EINPROGRESS means the connect is under way; any other error
    // fails at once.
    if (errno != EINPROGRESS) {
        return -1;
    }
    struct pollfd wait_for = {fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&wait_for, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // Zero means the time-out ran out with the socket still not writable.
    if (ready <= 0) {
        return -1;
    }
    int error = 0;
    socklen_t error_length = sizeof(error);
    // Writability alone does not mean success: SO_ERROR holds the outcome of the pending connect.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) < 0 || error != 0) {
        return -1;
    }
    return 0;
}

} // namespace

std::string ZarniNetwork::string_from_addr(const sockaddr_in& address)
{
    std::string ip;
    int port = 0;
    GetIPPortFromSockAddrIn(address, ip, port);
    return ZarniCore_Utils::string_format("%s:%d", ip.c_str(), port);
}

void ZarniNetwork::GetIPPortFromSockAddrIn(const sockaddr_in& address, std::string& ip, int& port)
{
    char text[INET_ADDRSTRLEN] = {};
    // text starts zeroed, so a conversion failure leaves ip empty rather than holding garbage.
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    ip = text;
    port = ntohs(address.sin_port);
}

int ZarniNetwork::GetLocalIPaddressPro(std::string& ip, const std::string& interface_name)
{
    struct ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) < 0) {
        return -1;
    }
    std::unique_ptr<struct ifaddrs, IfAddrsFree> list(raw);
    for (const struct ifaddrs* entry = raw; entry; entry = entry->ifa_next) {
        // Only IPv4 entries count; entries with no address, which some interfaces have, are
        // skipped.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
        printf("ifr_name:%s,IP:%s\n", entry->ifa_name, text);
        // The first IPv4 address listed for the name is returned; every entry examined before it
        // is printed.
        if (interface_name == entry->ifa_name) {
            ip = text;
            return 0;
        }
    }
    return -1;
}

int ZarniNetwork::GetAdapterMacAddress(std::string& mac, const std::string& interface_name)
{
    SocketHolder fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return -2;
    }
    std::unique_ptr<struct if_nameindex, NameIndexFree> list(if_nameindex());
    if (!list) {
        return -4;
    }
    std::string first_other;
    // The if_nameindex array ends at an entry whose index is 0.
    for (const struct if_nameindex* entry = list.get(); entry->if_index != 0; ++entry) {
        struct ifreq request;
        if (!FillRequest(request, entry->if_name)) {
            continue;
        }
        if (ioctl(fd.get(), SIOCGIFFLAGS, &request) < 0) {
            // An interface that went away since the list was taken.
            if (errno == ENODEV || errno == ENXIO) {
                continue;
            }
            return -5;
        }
        // Loopback interfaces are never chosen, not even when named.
        if (request.ifr_flags & IFF_LOOPBACK) {
            continue;
        }
        std::string address = HardwareAddress(fd.get(), entry->if_name);
        if (address.empty()) {
            continue;
        }
        if (interface_name == entry->if_name) {
            printf("ifr_name:%s,ifrname:%s\n", entry->if_name, interface_name.c_str());
            mac = address;
            return 0;
        }
        printf("!!!ifr_name:%s,ifrname:%s\n", entry->if_name, interface_name.c_str());
        // Remembers the first other interface with a hardware address, used when the named one has
        // none or is absent.
        if (first_other.empty()) {
            first_other = address;
        }
    }
    // -6 tells the caller that no usable interface exists at all.
    if (first_other.empty()) {
        return -6;
    }
    mac = first_other;
    return 0;
}

int ZarniNetwork::ExactMac(const std::string& interface_name, std::string& mac)
{
    SocketHolder fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return -2;
    }
    std::string address = HardwareAddress(fd.get(), interface_name.c_str());
    if (address.empty()) {
        return -1;
    }
    mac = address;
    return 0;
}

int ZarniNetwork::GetAdapterMacAddress(std::string& mac)
{
    // Fixed names are tried in this order by exact lookup; the first with a hardware address wins.
    for (const char* name : {"eth0", "apcli0", "br-lan"}) {
        if (ExactMac(name, mac) == 0) {
            return 0;
        }
    }
    int result = GetAdapterMacAddress(mac, "eth0");
    if (result == 0) {
        return 0;
    }
    // Results map to this function's own codes: -6 (no usable interface) becomes 3, and any other
    // failure, such as -2 or -5, becomes 2.
    return result == -6 ? 3 : 2;
}

int ZarniNetwork::GetMacByGetAdaptersAddresses(std::string& mac, const std::string& interface_name)
{
    int result = GetAdapterMacAddress(mac, interface_name);
    switch (result) {
    case 0:
        // Unlike the functions it wraps, this returns 1 on success and 0 on any failure.
        return 1;
    case -2:
        printf("socket error\n");
        break;
    case -4:
    case -5:
        printf("ioctl error\n");
        break;
    default:
        printf("get mac info error\n");
        break;
    }
    return 0;
}

int ZarniNetwork::CheckMqttCanConnect(const char* host, int host_length, int port)
{
    // Port 0 and anything above 65535 are refused before any lookup.
    if (!host || host_length <= 0 || port <= 0 || port > 65535) {
        return -1;
    }
    std::string name = StripBrackets(host, host_length);
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* raw = nullptr;
    // No service is given, so the port in the result is zero and is set below.
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &raw);
    if (rc != 0) {
        XLOG_ERROR("get addr info failed for addr:%s with rc %d", name.c_str(), rc);
        XLOG_ERROR("%s is not a valid IP address", name.c_str());
        return -1;
    }
    std::unique_ptr<struct addrinfo, AddrInfoFree> list(raw);
    const struct addrinfo* chosen = PreferIPv4(raw);

    struct sockaddr_storage address;
    memset(&address, 0, sizeof(address));
    // ai_addrlen fits, since sockaddr_storage holds any address family.
    memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
    if (chosen->ai_family == AF_INET) {
        reinterpret_cast<struct sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
    } else {
        reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
    }

    XLOG_INFO("create new socket...");
    // Non-blocking, so ConnectWithin can bound the wait instead of relying on the system's own
    // connect time-out.
    SocketHolder fd(socket(chosen->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        XLOG_ERROR("check rc:%d", -1);
        return -1;
    }
    XLOG_INFO("New socket %d for %s, port %d", fd.get(), name.c_str(), port);
    rc = ConnectWithin(fd.get(), reinterpret_cast<const struct sockaddr*>(&address), chosen->ai_addrlen,
                       kConnectTimeoutMs);
    if (rc == 0) {
        XLOG_INFO("connect suc...[%s]", name.c_str());
    } else {
        XLOG_ERROR("connect failed...[%s]", name.c_str());
    }
    XLOG_INFO("check rc:%d", rc);
    // 0 when the connection was made, -1 on any failure; the socket closes when fd leaves scope.
    return rc;
}
