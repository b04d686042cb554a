#pragma once

#include <string>
#include <vector>

// Nagle's algorithm off on the adapter's connections to its broker.
//
// The MQTT library opens its sockets itself, gives no hook to set options on
// them and sets none. The broker answers nothing to a QoS 0 publish and
// acknowledges it late (delayed ACK, about 40 ms), and with Nagle on the next
// small publish waits for that acknowledgement: a status report right behind
// another, or the keep-alive pair, would each come 40 ms late. So once a
// connection is up, the process's descriptors whose peer is the broker's
// address and port are looked up and given TCP_NODELAY.
//
// Threading: stateless, any thread. A descriptor may be closed and its number
// reused meanwhile; only TCP sockets are touched, where the option is harmless.
class NoDelaySockets {
public:
    // This process's TCP sockets connected to the broker of a library address
    // ("tcp://host:port", "ssl://host:port", "[::1]:port", ...); none when the
    // address does not parse or resolve.
    static std::vector<int> find(const std::string& brokerAddr);
    // TCP_NODELAY on each of them: how many were set, or -1 when the address
    // does not parse or resolve.
    static int apply(const std::string& brokerAddr);
    static bool isSet(int fd);
};
