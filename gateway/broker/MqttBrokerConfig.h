#pragma once

#include <string>
#include <vector>

// The configuration that qhb writes for its local mosquitto. Local programs
// reach the broker on the loopback address only, with every topic open to
// them. A master that accepts slave gateways adds, on the same port, one
// listener per address of this box on its other networks; clients there may
// use only the plug-in topics that a slave's plug-ins need ("$zarni/ptpo/").
// One listener on all addresses cannot serve both: it would open every
// topic to the home network, and it cannot share its port with the
// loopback listener.
class MqttBrokerConfig {
public:
    static constexpr const char* kSlaveTopics = "$zarni/ptpo/#";

    int port = 0;
    // Empty: loopback only.
    std::vector<std::string> network_addresses;
    std::string acl_file;

    std::string ConfigText() const;
    static std::string AclText();
};
