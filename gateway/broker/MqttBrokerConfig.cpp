/*
 * Renders the broker's files as text. ConfigText writes the global settings, then a loopback
 * listener open to anonymous clients on every topic, then one listener per network address on the
 * same port, each bound by the ACL file. AclText allows only the slave topic pattern.
 */
#include "MqttBrokerConfig.h"

#include <sstream>

std::string MqttBrokerConfig::ConfigText() const
{
    std::ostringstream out;
    out << "# Written by qhb each time it starts its local broker; edits are lost.\n"
        << "per_listener_settings true\n"
        << "persistence false\n"
        << "set_tcp_nodelay true\n"
        // The lines come back to qhb through a pipe: it learns from them
        // when the broker runs and why it failed.
        << "log_dest stderr\n"
        << "log_type error\n"
        << "log_type warning\n"
        << "log_type notice\n"
        << "log_type information\n"
        << "log_timestamp false\n"
        << "\n"
        << "listener " << port << " 127.0.0.1\n"
        << "protocol mqtt\n"
        << "allow_anonymous true\n";
    // An empty address list writes no further listener, so only the loopback one remains.
    for (const std::string& address : network_addresses) {
        out << "\n"
            << "listener " << port << " " << address << "\n"
            << "protocol mqtt\n"
            << "allow_anonymous true\n"
            << "acl_file " << acl_file << "\n";
    }
    return out.str();
}

std::string MqttBrokerConfig::AclText()
{
    return std::string("# Clients of the home network: slave gateways' plug-ins only.\n") + "topic readwrite " +
           kSlaveTopics + "\n";
}
