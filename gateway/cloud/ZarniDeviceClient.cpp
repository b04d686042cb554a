/*
 * Sets up the device client and keeps its connection state and subscriptions. The constructor
 * copies the identity out of the borrowed device record and loads its datapoint list into the
 * gateway's set. Each MQTT connection event first runs the base handler, then stores the cloud
 * state and passes it to the hooks. On connect the fixed topics are subscribed again, together
 * with the online-result topic of every watched device. WatchDevice and ForgetDevice change the
 * watched set under its mutex, and they touch live subscriptions only while connected.
 */
#include "ZarniDeviceClient.h"

#include "XLog.h"
#include "ZarniCloudTopic.h"
#include "ZarniCore_Utils.h"

namespace {

// The topics subscribed for a device once the platform has it online.
constexpr int kOnlineTopicTypes[] = {
    E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET, E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET, E_CLOUD_TOPIC_DEVICE_NOTIFY,
    E_CLOUD_TOPIC_SUB_VERIFY,           E_CLOUD_TOPIC_DEVICE_TICKET_GET,   E_CLOUD_TOPIC_DEVICE_PROBE,
};

// Gives an empty string for a null pointer or a length of 0 or less, so a record without a field
// leaves the member empty; Bytes below does the same for byte arrays.
std::string Text(const char* text, int length)
{
    return text && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

std::vector<unsigned char> Bytes(const unsigned char* bytes, int length)
{
    return bytes && length > 0 ? std::vector<unsigned char>(bytes, bytes + length) : std::vector<unsigned char>();
}

} // namespace

// mac_hex_ is built from mac_, which works because mac_ is declared, and so initialized, before
// it.
ZarniDeviceClient::ZarniDeviceClient(int client_number, const std::string& server_address,
                                     const std::string& client_id, const std::string& user_name,
                                     const std::string& password, int queue_capacity, const ZarniCore_Device& device)
    : ZarniMQTTClient(client_number, server_address, client_id, user_name, password, queue_capacity),
      mac_(Bytes(device.mac, device.macLength)),
      mac_hex_(ZarniCore_Utils::GetMacHex(mac_.data(), static_cast<int>(mac_.size()))),
      product_id_(Text(device.productId, device.productIdLength)),
      serial_number_(Text(device.serialNumber, device.serialNumberLength)),
      device_name_(Text(device.name, device.nameLength)),
      second_version_(device.secondVersion),
      software_version_(device.softwareVersion),
      device_type_(device.deviceType)
{
    SetClientKind(kDeviceClient);
    data_points_.BuildDataPointFromList(device.dataPoints);
}

ZarniDeviceClient::~ZarniDeviceClient() { ShutdownClient(); }

std::string ZarniDeviceClient::ToString() const
{
    return ZarniCore_Utils::string_format("ZarniDeviceClient[%d|%s]", GetZarniClientID(), mac_hex_.c_str());
}

void ZarniDeviceClient::SetZarniDeviceCallback(IZarniDeviceCallback* callback) { callback_ = callback; }

// ---------------------------------------------------------------------------
// Connection

void ZarniDeviceClient::SetCloudState(int state, const char* cause)
{
    // The state is stored before the hooks run, so a hook that calls GetCloudState already sees
    // the new value.
    cloud_state_ = state;
    // The pointer is loaded once, so the hooks that were checked are the ones called, even if
    // SetDeviceHooks replaces them meanwhile.
    IZarniDeviceHooks* hooks = hooks_.load();
    if (hooks) {
        hooks->OnCloudStateCallback(state, cause);
    }
}

void ZarniDeviceClient::OnMQTTConnecting()
{
    ZarniMQTTClient::OnMQTTConnecting();
    SetCloudState(E_CLOUD_STATE_CONNECTING, nullptr);
}

void ZarniDeviceClient::OnMQTTConnect()
{
    ZarniMQTTClient::OnMQTTConnect();
    // Before the hooks, so that the answers to whatever the core sends on
    // being told are already subscribed.
    SubscribeFixedTopics();
    SetCloudState(E_CLOUD_STATE_CONNECTED, nullptr);
}

void ZarniDeviceClient::OnMQTTConnectFailure(int code)
{
    ZarniMQTTClient::OnMQTTConnectFailure(code);
    SetCloudState(E_CLOUD_STATE_CONNECT_FAILURE, nullptr);
}

void ZarniDeviceClient::OnMQTTConnectLost(const char* cause)
{
    ZarniMQTTClient::OnMQTTConnectLost(cause);
    SetCloudState(E_CLOUD_STATE_CONNECTION_LOST, cause);
}

void ZarniDeviceClient::OnMQTTDisconnect()
{
    ZarniMQTTClient::OnMQTTDisconnect();
    SetCloudState(E_CLOUD_STATE_DISCONNECTED, nullptr);
}

void ZarniDeviceClient::SubscribeFixedTopics()
{
    // With watched devices 5 and 9, for example, four topics go out in one request: "$2", "$e",
    // "$4/5" and "$4/9".
    std::vector<std::string> topics = {ZarniCloudTopic::Format(E_CLOUD_TOPIC_ACTIVATION_RESULT),
                                       ZarniCloudTopic::Format(E_CLOUD_TOPIC_SYS_EVENT)};
    for (int device_id : GetWatchedDevices()) {
        topics.push_back(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT, device_id));
    }
    // The pointers borrow from topics, which outlives the subscribe call; every topic is given QoS
    // 0.
    std::vector<const char*> names;
    for (const std::string& topic : topics) {
        names.push_back(topic.c_str());
    }
    int rc = MQTTSubscribeManyTopics(names, std::vector<int>(names.size(), 0));
    if (rc != 0) {
        XLOG_ERROR("%s subscribe fixed topics failed %d %s", ToString().c_str(), rc, ZarniResultText(rc));
    }
}

void ZarniDeviceClient::SubscribeOnlineTopics(int device_id)
{
    std::vector<std::string> topics;
    for (int type : kOnlineTopicTypes) {
        topics.push_back(ZarniCloudTopic::Format(type, device_id));
    }
    std::vector<const char*> names;
    for (const std::string& topic : topics) {
        names.push_back(topic.c_str());
    }
    int rc = MQTTSubscribeManyTopics(names, std::vector<int>(names.size(), 0));
    if (rc != 0) {
        XLOG_ERROR("%s subscribe online topics of %d failed %d %s", ToString().c_str(), device_id, rc,
                   ZarniResultText(rc));
    }
}

void ZarniDeviceClient::WatchDevice(int device_id)
{
    // Ids below 1 name no device, so they are neither watched nor subscribed.
    if (device_id < 1) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(watch_mutex_);
        watched_.insert(device_id);
    }
    // Not connected: the next connect subscribes it with the fixed topics.
    if (IsMQTTConnected()) {
        MQTTSubscribe(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT, device_id).c_str(), 0);
    }
}

void ZarniDeviceClient::ForgetDevice(int device_id)
{
    {
        std::lock_guard<std::mutex> guard(watch_mutex_);
        // Nothing is unsubscribed for a device that was not watched.
        if (watched_.erase(device_id) == 0) {
            return;
        }
    }
    if (!IsMQTTConnected()) {
        return;
    }
    MQTTUnsubscribe(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT, device_id).c_str());
    // All six online topics are unsubscribed even if that device never had a successful online
    // result.
    for (int type : kOnlineTopicTypes) {
        MQTTUnsubscribe(ZarniCloudTopic::Format(type, device_id).c_str());
    }
}

std::vector<int> ZarniDeviceClient::GetWatchedDevices()
{
    std::lock_guard<std::mutex> guard(watch_mutex_);
    // Returns a copy, so callers can iterate without holding the lock; the ids come out in
    // ascending order.
    return std::vector<int>(watched_.begin(), watched_.end());
}
