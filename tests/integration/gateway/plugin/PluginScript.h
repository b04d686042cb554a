#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ControlPortClient.h"

// scripted_plugin.py as a child process, driven over its control port. It
// runs out of the test's process so that its MQTT connection comes up at
// once beside the gateway's own.
class PluginScript {
public:
    struct Message {
        std::string topic;
        std::string payload;
    };

    PluginScript() = default;
    ~PluginScript();
    PluginScript(const PluginScript&) = delete;
    PluginScript& operator=(const PluginScript&) = delete;

    // True once the script hears every plug-in topic.
    bool Start(int broker_port);
    // True once the broker has the message (QoS 1).
    bool Publish(const std::string& topic, const std::string& payload);
    // Every message heard on a plug-in topic so far, in order.
    std::vector<Message> Messages();

private:
    ChildProcess process_;
    ControlPortClient control_{0, 10};
    std::mutex mutex_;
    std::vector<Message> heard_;
};
