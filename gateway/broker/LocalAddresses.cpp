/*
 * Lists this box's IPv4 addresses. It walks the getifaddrs list once and keeps each entry that
 * carries an IPv4 address on an interface that is up and not loopback. Each kept address is
 * formatted as dotted text, then the result is sorted and repeats are removed.
 */
#include "LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace {

struct IfAddrsFree {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

} // namespace

std::vector<std::string> LocalAddresses::Ipv4()
{
    std::vector<std::string> addresses;
    ifaddrs* raw = nullptr;
    // A failed getifaddrs gives an empty list, the same as a box with no network addresses.
    if (getifaddrs(&raw) != 0) {
        return addresses;
    }
    std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);
    for (const ifaddrs* entry = raw; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP) ||
            (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {0};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text))) {
            addresses.emplace_back(text);
        }
    }
    // Sorting and dropping repeats (one address on two interfaces) gives the same list for the
    // same set of addresses, whatever order the interfaces come in.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}
