#pragma once

#include <string>
#include <vector>

// This box's IPv4 addresses on its networks: interfaces that are up, the
// loopback interface left out, sorted.
class LocalAddresses {
public:
    static std::vector<std::string> Ipv4();
};
