#pragma once

#include <netinet/in.h>

#include <string>

// Addresses, network interfaces and the reachability check of the broker.
class ZarniNetwork {
public:
    // How long CheckMqttCanConnect waits for the connection.
    static constexpr int kConnectTimeoutMs = 3000;

    // "ip:port".
    static std::string string_from_addr(const sockaddr_in& address);
    // The address text and the port in host order.
    static void GetIPPortFromSockAddrIn(const sockaddr_in& address, std::string& ip, int& port);

    // The IPv4 address of the named interface; 0, or -1 when it has none.
    static int GetLocalIPaddressPro(std::string& ip, const std::string& interface_name);
    // The named interface's MAC as upper-case hexadecimal without separators;
    // when no such interface has one, the first other interface's MAC
    // (loopback and interfaces without a hardware address are skipped).
    // 0, or -2 no socket, -4 no interface list, -5 flags unreadable, -6 no
    // interface with a MAC at all.
    static int GetAdapterMacAddress(std::string& mac, const std::string& interface_name);
    // The MAC of "eth0", else "apcli0", else "br-lan", else of the first
    // interface that has one; 0, or 2 when the interfaces cannot be read,
    // 3 when none has a MAC.
    static int GetAdapterMacAddress(std::string& mac);
    // The walk of GetAdapterMacAddress(mac, name): 1 when a MAC was taken,
    // 0 otherwise.
    static int GetMacByGetAdaptersAddresses(std::string& mac, const std::string& interface_name);

    // Whether a TCP connection to the host (name, IPv4 or IPv6 with or
    // without brackets) and port can be made within kConnectTimeoutMs; the
    // first IPv4 address of the host is preferred. 0 when it could.
    static int CheckMqttCanConnect(const char* host, int host_length, int port);

    static int checkCPU() { return 1; }

private:
    static int ExactMac(const std::string& interface_name, std::string& mac);
};
