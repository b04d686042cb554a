#pragma once

#include <string>
#include <vector>

// Turns Nagle's algorithm off on this process's TCP connections to one MQTT
// server.
//
// The MQTT library opens its sockets itself and offers no hook to set an
// option on them, and it sets none. A QoS 0 publish gets no answer from the
// broker, which then acknowledges it late (delayed ACK, about 40 ms); with
// Nagle on, the next small publish is held until that acknowledgement, so
// every publish that follows another closely waits about 40 ms. The sockets
// are therefore found from outside the library once a connection is up: the
// process's descriptors whose peer is the server's address and port.
//
// Threading: no state; any thread, any number at once. A descriptor may be
// closed, and its number taken again, by another thread while it is looked
// at; only TCP sockets are ever touched, and TCP_NODELAY is harmless on any
// of them.
class ZarniTcpNoDelay {
public:
    // The TCP sockets of this process connected to the server of a library
    // address ("tcp://host:port", "ssl://host:port", "mqtt://", "mqtts://",
    // "ws://", "wss://" or a bare "host:port"; "[::1]:port" for IPv6).
    // Empty when the address does not parse or its host does not resolve.
    static std::vector<int> FindSockets(const std::string& server_address);
    // Sets TCP_NODELAY on each of those sockets: the number set, or
    // ZARNI_ERR_BAD_ARGUMENT when the address does not parse or resolve.
    static int Apply(const std::string& server_address);
    // Whether fd is a TCP socket with TCP_NODELAY on.
    static bool IsSet(int fd);
};
