#pragma once

#include <string>

// The command line of tarvomelora. Fixed paths stay the box's own unless a
// root prefix is given; the addresses have defaults that options replace.
// The configuration and the room record, which the adapter owns, can be
// placed on their own (a package keeps them apart from the hub vendor's
// folders); those two paths are taken as given, without the root prefix.
class AdapterOptions {
public:
    enum class Action { kRun, kVersion, kUsageError };

    Action parse(int argc, const char* const* argv, std::string& error);

    // The fixed path under the root prefix.
    std::string path(const std::string& fixedPath) const { return root + fixedPath; }
    std::string configFile() const { return configPath.empty() ? path(kConfigFile) : configPath; }
    std::string roomFile() const { return roomPath.empty() ? path(kRoomFile) : roomPath; }
    std::string brokerUri() const { return "tcp://" + brokerHost + ":" + std::to_string(brokerPort); }
    static const char* usage();

    bool debug = false;
    std::string root;
    std::string gwId;
    std::string configPath;
    std::string roomPath;
    std::string brokerHost = "127.0.0.1";
    int brokerPort = 23883;
    int hubPort = 5000;
    int debugPort = 8761;

    static constexpr const char* kConfigFile = "/home/rq/Lunet/config/mq_config.json";
    static constexpr const char* kCcuIdFile = "/etc/rq_ccuid";
    static constexpr const char* kRoomFile = "/home/rq/Lunet/config/rq_hwroomid.json";
    static constexpr const char* kUpgradePackage = "/home/rq/tarvomelora/tarvomelora.bin";
    static constexpr const char* kUnpackParent = "/tmp";
};
