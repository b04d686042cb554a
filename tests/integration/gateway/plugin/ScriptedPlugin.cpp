/*
 * Plays one plug-in id on the shared script. Sending publishes under the id's PTP or PTPO topic,
 * and receiving filters the script's whole message history for one such topic.
 */
#include "ScriptedPlugin.h"

#include "WaitUntil.h"

std::string ScriptedPlugin::Topic(const std::string& suffix, bool ptpo) const
{
    // For example, id "p1" with suffix "/ptp_keepalive" and ptpo false gives
    // "$zarni/ptp/p1/ptp_keepalive".
    return (ptpo ? "$zarni/ptpo/" : "$zarni/ptp/") + id_ + suffix;
}

bool ScriptedPlugin::Send(const std::string& suffix, const std::string& payload)
{
    return script_.Publish(Topic(suffix, false), payload);
}

bool ScriptedPlugin::SendPTPO(const std::string& suffix, const std::string& payload)
{
    return script_.Publish(Topic(suffix, true), payload);
}

std::vector<std::string> ScriptedPlugin::Received(const std::string& suffix, bool ptpo) const
{
    const std::string topic = Topic(suffix, ptpo);
    std::vector<std::string> payloads;
    for (const PluginScript::Message& message : script_.Messages()) {
        if (message.topic == topic) {
            payloads.push_back(message.payload);
        }
    }
    return payloads;
}

bool ScriptedPlugin::WaitFor(const std::string& suffix, size_t count, bool ptpo, int limit_ms) const
{
    // Received re-reads the whole history on each poll, so count includes messages that arrived
    // before the call.
    return WaitUntil([&] { return Received(suffix, ptpo).size() >= count; }, limit_ms);
}
