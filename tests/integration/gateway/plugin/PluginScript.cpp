/*
 * Runs the Python plug-in script as a child process and drives it with JSON calls over a control
 * port. Topics and payloads cross that port as hex text in both directions, so any bytes survive
 * JSON. Messages keeps a local copy of everything heard and asks the script only for what lies
 * past that copy. Each call therefore returns the whole history in order.
 */
#include "PluginScript.h"

#include "FreePort.h"
#include "ZarniCore_Utils.h"

namespace {

constexpr int kStartLimitMs = 15000;

std::string Hex(const std::string& bytes)
{
    return ZarniCore_Utils::GetBufHex(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), false, true);
}

bool Unhex(const std::string& text, std::string& out)
{
    // The buffer holds half as many bytes as there are hex characters. A non-zero result from
    // HexToBuf is taken as failure, and out is left unchanged.
    std::string bytes(text.size() / 2, '\0');
    int capacity = static_cast<int>(bytes.size());
    if (ZarniCore_Utils::HexToBuf(text, reinterpret_cast<unsigned char*>(&bytes[0]), capacity) != 0) {
        return false;
    }
    out = std::move(bytes);
    return true;
}

} // namespace

PluginScript::~PluginScript() { process_.Stop(); }

bool PluginScript::Start(int broker_port)
{
    // The port is set on the client before the script starts. Start succeeds only if the process
    // launches and the port accepts within 15000 ms.
    const int control_port = FreePort();
    control_.set_port(control_port);
    return process_.Start({"/usr/bin/python3", SCRIPTED_PLUGIN_PATH, "--broker-port", std::to_string(broker_port),
                           "--control-port", std::to_string(control_port)}) &&
           WaitForPort(control_port, kStartLimitMs);
}

bool PluginScript::Publish(const std::string& topic, const std::string& payload)
{
    Json::Value arguments;
    arguments["topic"] = Hex(topic);
    arguments["payload"] = Hex(payload);
    // A reply without "published" reads as false.
    return control_.Call("publish", arguments)["published"].asBool();
}

std::vector<PluginScript::Message> PluginScript::Messages()
{
    // The lock keeps two callers from asking for the same range and appending it twice.
    std::lock_guard<std::mutex> guard(mutex_);
    Json::Value arguments;
    // The script is asked for messages from this index on; with 3 already held, it sends the
    // fourth and later.
    arguments["first"] = static_cast<Json::UInt64>(heard_.size());
    const Json::Value answer = control_.Call("messages", arguments);
    for (const Json::Value& heard : answer["messages"]) {
        Message message;
        // A message whose topic or payload fails to decode is not stored.
        if (Unhex(heard["topic"].asString(), message.topic) && Unhex(heard["payload"].asString(), message.payload)) {
            heard_.push_back(std::move(message));
        }
    }
    return heard_;
}
