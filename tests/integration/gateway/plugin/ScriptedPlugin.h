#pragma once

#include <string>
#include <vector>

#include "PluginScript.h"

// One plug-in id played by the script: publishes under "$zarni/ptp/{id}"
// and "$zarni/ptpo/{id}" and hears what the gateway sends there.
class ScriptedPlugin {
public:
    ScriptedPlugin(PluginScript& script, std::string id) : script_(script), id_(std::move(id)) {}

    bool Send(const std::string& suffix, const std::string& payload);
    bool SendPTPO(const std::string& suffix, const std::string& payload);
    bool KeepAlive(int interval) { return Send("/ptp_keepalive", Interval(interval)); }
    bool KeepAlivePTPO(int interval) { return SendPTPO("/ptpo_keepalive", Interval(interval)); }

    // Payloads published on "$zarni/ptp/{id}" + suffix (or the PTPO form),
    // in order.
    std::vector<std::string> Received(const std::string& suffix, bool ptpo = false) const;
    bool WaitFor(const std::string& suffix, size_t count = 1, bool ptpo = false, int limit_ms = 5000) const;

    const std::string& id() const { return id_; }

private:
    static std::string Interval(int interval) { return "{\"interval\":" + std::to_string(interval) + "}"; }
    std::string Topic(const std::string& suffix, bool ptpo) const;

    PluginScript& script_;
    std::string id_;
};
