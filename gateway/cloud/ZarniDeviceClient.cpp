#include "ZarniDeviceClient.h"

#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCloudCodec.h"
#include "ZarniCloudEnvelope.h"
#include "ZarniCloudTopic.h"
#include "ZarniCore_Utils.h"

namespace {

// What a read or probe record holds besides the device id.
constexpr int kRecordDetectedMode = 5;
constexpr int kRecordPtpBrokerPort = 23883;

// The topics subscribed for a device once the platform has it online.
constexpr int kOnlineTopicTypes[] = {
    E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET, E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET, E_CLOUD_TOPIC_DEVICE_NOTIFY,
    E_CLOUD_TOPIC_SUB_VERIFY,           E_CLOUD_TOPIC_DEVICE_TICKET_GET,   E_CLOUD_TOPIC_DEVICE_PROBE,
};

std::string Text(const char* text, int length)
{
    return text && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

std::vector<unsigned char> Bytes(const unsigned char* bytes, int length)
{
    return bytes && length > 0 ? std::vector<unsigned char>(bytes, bytes + length) : std::vector<unsigned char>();
}

std::vector<int> IndexesOf(const _tagZarniCore_DataPoint* points)
{
    std::vector<int> indexes;
    for (const _tagZarniCore_DataPoint* node = points; node; node = node->next) {
        indexes.push_back(node->index);
    }
    return indexes;
}

} // namespace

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
    cloud_state_ = state;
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
    std::vector<std::string> topics = {ZarniCloudTopic::Format(E_CLOUD_TOPIC_ACTIVATION_RESULT),
                                       ZarniCloudTopic::Format(E_CLOUD_TOPIC_SYS_EVENT)};
    for (int device_id : GetWatchedDevices()) {
        topics.push_back(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT, device_id));
    }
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
        if (watched_.erase(device_id) == 0) {
            return;
        }
    }
    if (!IsMQTTConnected()) {
        return;
    }
    MQTTUnsubscribe(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT, device_id).c_str());
    for (int type : kOnlineTopicTypes) {
        MQTTUnsubscribe(ZarniCloudTopic::Format(type, device_id).c_str());
    }
}

std::vector<int> ZarniDeviceClient::GetWatchedDevices()
{
    std::lock_guard<std::mutex> guard(watch_mutex_);
    return std::vector<int>(watched_.begin(), watched_.end());
}

// ---------------------------------------------------------------------------
// Receiving

void ZarniDeviceClient::OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message)
{
    if (!message) {
        XLOG_ERROR("Arrived NULL message!");
        return;
    }
    ZarniMQTTClient::OnMQTTMessageArrived(message);
    if (!message->topicName || message->topicLen <= 0) {
        XLOG_ERROR("Arrived NULL message!");
        return;
    }
    std::string topic(message->topicName, static_cast<size_t>(message->topicLen));
    OnRecvMessage(topic, static_cast<const unsigned char*>(message->payload), message->payloadLen);
}

void ZarniDeviceClient::OnRecvMessage(const std::string& topic, const unsigned char* payload, int length)
{
    int type = GetCloudTopicTypeByTopicName(topic);
    XLOG_DEBUG("ZarniDeviceClient::OnRecvMessage payload:[%d]%s", length,
               ZarniCloudCodec::DescribeForLog(type, payload, length).c_str());
    ZarniCloudEnvelope envelope;
    if (envelope.Parse(payload, length) != 0) {
        LogMalformed(topic, "envelope", length);
        return;
    }
    if (type != E_CLOUD_TOPIC_UNKNOWN && type != envelope.Type()) {
        XLOG_WARN("ZarniDeviceClient::OnRecvMessage %s recv topic type %d not match payload type : %d", topic.c_str(),
                  type, envelope.Type());
    }
    Dispatch(type, topic, envelope.Type(), envelope.Body(), envelope.BodyLength());
}

void ZarniDeviceClient::Dispatch(int type, const std::string& topic, int payload_type, const unsigned char* body,
                                 int length)
{
    const std::string self = ToString();
    switch (type) {
    case E_CLOUD_TOPIC_ACTIVATION_RESULT:
        XLOG_DEBUG("%s OnRecvMessage TOPIC_ACTIVATION_RESULT", self.c_str());
        OnRecvActivationResult(body, length);
        return;
    case E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT:
        XLOG_DEBUG("%s OnRecvMessage DEVICE_STATE_ONLINE_RESULT", self.c_str());
        OnRecvOnlineResult(topic, body, length);
        return;
    case E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET:
        XLOG_DEBUG("%s OnRecvMessage TOPIC_DEVICE_DATAPOINT_SET,topicname:%s", self.c_str(), topic.c_str());
        OnRecvDataPointSet(topic, body, length);
        return;
    case E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET:
        XLOG_DEBUG("%s OnRecvMessage TOPIC_DEVICE_DATAPOINT_GET", self.c_str());
        OnRecvDataPointGet(topic, body, length, false);
        return;
    case E_CLOUD_TOPIC_DEVICE_NOTIFY:
        XLOG_DEBUG("%s OnRecvMessage TOPIC_DEVICE_NOTIFY_EVENT", self.c_str());
        return;
    case E_CLOUD_TOPIC_SYS_EVENT:
        XLOG_DEBUG("%s OnRecvMessage TOPIC_SYS_EVENT", self.c_str());
        OnRecvSysEvent(body, length);
        return;
    case E_CLOUD_TOPIC_SUB_VERIFY:
        XLOG_DEBUG("%s OnRecvMessage TOPIC_SUB_VERIFY", self.c_str());
        OnRecvSubVerify(topic, body, length);
        return;
    case E_CLOUD_TOPIC_DEVICE_TICKET_GET:
        XLOG_DEBUG("%s OnRecvMessage TOPIC_DEVICE_TICKET_GET", self.c_str());
        OnRecvTicketGet(topic, body, length);
        return;
    case E_CLOUD_TOPIC_DEVICE_PROBE:
        XLOG_DEBUG("%s OnRecvMessage E_CLOUD_TOPIC_DEVICE_PROBE", self.c_str());
        OnRecvDataPointGet(topic, body, length, true);
        return;
    default:
        break;
    }
    IZarniDeviceCallback* callback = callback_.load();
    if (callback) {
        callback->OnInterfaceDeviceRecvUnknownTopic(topic.c_str(), payload_type, body, length);
    }
}

void ZarniDeviceClient::LogMalformed(const std::string& topic, const char* what, int length)
{
    XLOG_WARN("%s OnRecvMessage %s: %s of %d bytes is cut short, dropped", ToString().c_str(), topic.c_str(), what,
              length);
}

bool ZarniDeviceClient::TopicDeviceId(const std::string& topic, int& device_id)
{
    if (GetDeviceIDFromCloudTopicName(topic, device_id) != 0) {
        XLOG_WARN("%s OnRecvMessage %s: no device id in the topic, dropped", ToString().c_str(), topic.c_str());
        return false;
    }
    return true;
}

bool ZarniDeviceClient::IsGatewayId(int device_id) const { return device_id > 0 && device_id == device_id_; }

void ZarniDeviceClient::OnRecvActivationResult(const unsigned char* body, int length)
{
    std::vector<ZarniActivationRecord> records;
    int rc = ZarniCloudCodec::ParseActivationResult(body, length, records);
    XLOG_DEBUG("OnRecvActivationResult payload: %s", ZarniCloudCodec::DescribeForLog(records).c_str());
    for (const ZarniActivationRecord& record : records) {
        std::string mac = ZarniCore_Utils::GetMacHex(record.mac.data(), static_cast<int>(record.mac.size()));
        if (record.result != 0) {
            XLOG_ERROR("OnRecvActivationResult error!code: %d", record.result);
        } else if (!mac_hex_.empty() && ZarniCore_Utils::string_compare_no_case(mac, mac_hex_)) {
            device_id_ = record.deviceId;
            WatchDevice(record.deviceId);
        }
        ZarniCore_DeviceActivateResult result = {record.result,
                                                 static_cast<uint16_t>(record.mac.size()),
                                                 record.mac.data(),
                                                 record.deviceId,
                                                 static_cast<uint16_t>(record.deviceKey.size()),
                                                 record.deviceKey.c_str()};
        IZarniDeviceCallback* callback = callback_.load();
        if (callback) {
            callback->OnInterfaceDeviceActivation(&result);
        }
    }
    if (rc != 0) {
        LogMalformed("$2", "activation record", length);
    }
}

void ZarniDeviceClient::OnRecvOnlineResult(const std::string& topic, const unsigned char* body, int length)
{
    int device_id = 0;
    int result = 0;
    if (!TopicDeviceId(topic, device_id)) {
        return;
    }
    if (ZarniCloudCodec::ParseOnlineResult(body, length, result) != 0) {
        LogMalformed(topic, "online result", length);
        return;
    }
    XLOG_INFO("%s Process device online result message", ToString().c_str());
    if (result == 0 && device_id > 0) {
        SubscribeOnlineTopics(device_id);
    }
    // Results for sub-devices arrive here as well; only the gateway's own
    // success is the gateway being online.
    if (result == 0 && IsGatewayId(device_id)) {
        SetCloudState(E_CLOUD_STATE_ONLINE, nullptr);
    }
    IZarniDeviceCallback* callback = callback_.load();
    if (callback) {
        callback->OnInterfaceDeviceOnline(result, device_id);
    }
}

void ZarniDeviceClient::OnRecvDataPointSet(const std::string& topic, const unsigned char* body, int length)
{
    int device_id = 0;
    uint16_t message_id = 0;
    const unsigned char* payload = nullptr;
    int payload_length = 0;
    if (!TopicDeviceId(topic, device_id)) {
        return;
    }
    if (ZarniCloudCodec::ParseDataPointSet(body, length, message_id, payload, payload_length) != 0) {
        LogMalformed(topic, "datapoint set", length);
        return;
    }
    XLOG_DEBUG("%s Recv Device DP Set callback payload %s", ToString().c_str(),
               ZarniCore_Utils::GetBufHex(payload, payload_length, true, false).c_str());
    IZarniDeviceCallback* callback = callback_.load();
    int result = callback ? callback->OnInterfaceDeviceDataPointSet(device_id, payload, payload_length) : 0;
    XByteBuf answer;
    if (ZarniCloudCodec::BuildDataPointSetResult(message_id, result, answer) == 0) {
        Respond(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET_RESULT, device_id), answer);
    }
}

void ZarniDeviceClient::OnRecvDataPointGet(const std::string& topic, const unsigned char* body, int length,
                                           bool probe)
{
    int device_id = 0;
    uint16_t message_id = 0;
    if (!TopicDeviceId(topic, device_id)) {
        return;
    }
    if (ZarniCloudCodec::ParseMessageId(body, length, message_id) != 0) {
        LogMalformed(topic, probe ? "probe" : "datapoint read", length);
        return;
    }
    IZarniDeviceCallback* callback = callback_.load();
    if (!callback) {
        return;
    }
    ZarniCore_Device record;
    record.deviceId = device_id;
    record.secondVersion = 1;
    record.softwareVersion = 1;
    record.detectedMode = kRecordDetectedMode;
    record.ptpBrokerPort = kRecordPtpBrokerPort;
    record.pairingSwitch = 1;
    std::string hex = ZarniCore_Utils::GetBufHex(body, length, true, false);
    int result;
    if (probe) {
        XLOG_DEBUG("%s Recv Device Probe callback payload %s", ToString().c_str(), hex.c_str());
        result = callback->OnInterfaceDeviceProbe(&record);
    } else {
        XLOG_DEBUG("%s Recv Device DataPoint Get callback payload %s", ToString().c_str(), hex.c_str());
        result = callback->OnInterfaceDeviceDataPointGet(&record);
    }
    XByteBuf answer;
    if (ZarniCloudCodec::BuildReadResult(message_id, result, record.response, answer) != 0) {
        XLOG_ERROR("%s answer of %d bytes to %s cannot be built", ToString().c_str(),
                   static_cast<int>(record.response.size()), topic.c_str());
        return;
    }
    Respond(probe ? ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_PROBE_RESULT, device_id)
                  : ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET_RESULT),
            answer);
}

int ZarniDeviceClient::AskTicket(int device_id, int event, ZarniCore_DeviceTicket& record)
{
    if (IsGatewayId(device_id)) {
        IZarniDeviceHooks* hooks = hooks_.load();
        return hooks ? hooks->OnDeviceTicketEventCallback(event, &record) : ZARNI_ERR_NOT_SUPPORTED;
    }
    IZarniDeviceCallback* callback = callback_.load();
    return callback ? callback->OnInterfaceDeviceTicketEvent(device_id, event, &record, nullptr)
                    : ZARNI_ERR_NOT_SUPPORTED;
}

void ZarniDeviceClient::OnRecvTicketGet(const std::string& topic, const unsigned char* body, int length)
{
    int device_id = 0;
    uint16_t message_id = 0;
    if (!TopicDeviceId(topic, device_id)) {
        return;
    }
    if (ZarniCloudCodec::ParseMessageId(body, length, message_id) != 0) {
        LogMalformed(topic, "ticket request", length);
        return;
    }
    ZarniCore_DeviceTicket record;
    AskTicket(device_id, E_DEVICE_TICKET_NEW, record);
    uint32_t ticket = record.Value();
    XLOG_INFO("%s ticket request %d for device %d: %s", ToString().c_str(), message_id, device_id,
              ticket != 0 ? "issued" : "none");
    XByteBuf answer;
    if (ZarniCloudCodec::BuildTicketResult(message_id, ticket, answer) == 0) {
        Respond(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_TICKET_GET_RESULT, device_id), answer);
    }
}

void ZarniDeviceClient::OnRecvSubVerify(const std::string& topic, const unsigned char* body, int length)
{
    int device_id = 0;
    ZarniTicketVerifyRequest request;
    if (!TopicDeviceId(topic, device_id)) {
        return;
    }
    if (ZarniCloudCodec::ParseTicketVerify(body, length, request) != 0) {
        LogMalformed(topic, "ticket verification", length);
        return;
    }
    ZarniCore_DeviceTicket record;
    record.SetValue(request.ticket);
    AskTicket(device_id, E_DEVICE_TICKET_VERIFY, record);
    bool valid = record.result == 1;
    XLOG_INFO("%s ticket verification %d for device %d: %s", ToString().c_str(), request.messageId, device_id,
              valid ? "valid" : "refused");
    XByteBuf answer;
    if (ZarniCloudCodec::BuildTicketVerifyResult(request, valid, device_id, answer) == 0) {
        Respond(ZarniCloudTopic::Format(E_CLOUD_TOPIC_SUB_VERIFY_RESULT), answer);
    }
}

void ZarniDeviceClient::OnRecvSysEvent(const unsigned char* body, int length)
{
    ZarniCore_SysEvent event = {0, 0, nullptr};
    if (ZarniCloudCodec::ParseSysEvent(body, length, event) != 0) {
        LogMalformed("$e", "system event", length);
        return;
    }
    XLOG_INFO("CLOUD SYS EVENT TYPE:%d", event.type);
    IZarniDeviceCallback* callback = callback_.load();
    switch (event.type) {
    case ZarniCloudCodec::E_SYS_EVENT_UPGRADE:
        if (callback) {
            callback->OnInterfaceDeviceUpgradeEvent(device_type_);
        }
        return;
    case ZarniCloudCodec::E_SYS_EVENT_UPGRADE_REPORT:
    case ZarniCloudCodec::E_SYS_EVENT_TIME_REQUEST:
        // Upstream events (ours among them) heard back on the shared topic.
        XLOG_DEBUG("%s upstream system event %d heard back, ignored", ToString().c_str(), event.type);
        return;
    case ZarniCloudCodec::E_SYS_EVENT_TIME:
        if (event.length != ZarniCloudCodec::kPlatformTimeLength) {
            XLOG_WARN("%s platform time of %d bytes ignored", ToString().c_str(), event.length);
            return;
        }
        break;
    case ZarniCloudCodec::E_SYS_EVENT_KICK_OFF:
    case ZarniCloudCodec::E_SYS_EVENT_SCENES:
        break;
    default:
        XLOG_DEBUG("%s system event %d dropped", ToString().c_str(), event.type);
        return;
    }
    if (callback) {
        callback->OnInterfaceDeviceSysEvent(&event);
    }
}

// ---------------------------------------------------------------------------
// Sending

int ZarniDeviceClient::CheckCanSend(int device_id)
{
    if (device_id < 1) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    if (!IsMQTTConnected()) {
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    return 0;
}

int ZarniDeviceClient::PublishBody(const std::string& topic, int type, const XByteBuf& body, int qos, bool queued)
{
    XByteBuf payload;
    int rc = ZarniCloudEnvelope::Pack(type, body.BufferPtr(), body.BufferLen(), payload);
    if (rc != 0) {
        return rc;
    }
    return MQTTPublishBuffer(topic.c_str(), qos, payload.BufferPtr(), payload.BufferLen(), queued);
}

int ZarniDeviceClient::PublishMessage(const char* topic, const void* payload, int length)
{
    int type = topic ? GetCloudTopicTypeByTopicName(topic) : E_CLOUD_TOPIC_UNKNOWN;
    if (type == 0 || type == E_CLOUD_TOPIC_UNKNOWN) {
        return ZARNI_ERR_TOPIC_TYPE_UNKNOWN;
    }
    if (length < 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    XByteBuf body(length, payload, nullptr);
    return PublishBody(topic, type, body, 1, false);
}

int ZarniDeviceClient::Respond(const std::string& topic, const XByteBuf& body)
{
    int rc = PublishMessage(topic.c_str(), body.BufferPtr(), body.BufferLen());
    if (rc != 0) {
        XLOG_ERROR("%s answer on %s failed %d %s", ToString().c_str(), topic.c_str(), rc, ZarniResultText(rc));
    }
    return rc;
}

int ZarniDeviceClient::PublishTopic(const char* topic, int qos, const void* payload, int length)
{
    int device_id = 0;
    if (topic && GetCloudTopicTypeByTopicName(topic) == E_CLOUD_TOPIC_DEVICE_ONLINE &&
        GetDeviceIDFromCloudTopicName(topic, device_id) == 0) {
        WatchDevice(device_id);
    }
    return ZarniMQTTClient::PublishTopic(topic, qos, payload, length);
}

int ZarniDeviceClient::CloudActivate()
{
    if (mac_.empty()) {
        XLOG_ERROR("%s Activation MAC error!code:%d", ToString().c_str(), ZARNI_ERR_BAD_ARGUMENT);
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    ZarniActivationRequest request;
    request.productId = product_id_;
    request.mac = mac_;
    request.softwareVersion = software_version_;
    request.secondVersion = second_version_;
    request.serialNumber = serial_number_;
    XByteBuf body;
    int rc = ZarniCloudCodec::BuildActivationRequest(request, body);
    if (rc != 0) {
        return rc;
    }
    XLOG_INFO("%s Activation data %s", ToString().c_str(), body.GetBufferHex().c_str());
    return PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_ACTIVATION), E_CLOUD_TOPIC_ACTIVATION, body, 1, true);
}

int ZarniDeviceClient::CloudOnline(int device_id)
{
    if (device_id < 1) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    int previous = device_id_.exchange(device_id);
    if (previous > 0 && previous != device_id) {
        XLOG_WARN("device id changed %d to %d", previous, device_id);
    }
    WatchDevice(device_id);
    PublishSwitchCloudLog(device_id);
    XByteBuf payload;
    int rc = ZarniCloudCodec::BuildDeviceState(E_CLOUD_TOPIC_DEVICE_ONLINE, payload);
    if (rc != 0) {
        return rc;
    }
    return MQTTPublishBuffer(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_ONLINE, device_id).c_str(), 0,
                             payload.BufferPtr(), payload.BufferLen(), true);
}

int ZarniDeviceClient::CloudOffline()
{
    int device_id = device_id_;
    if (device_id < 1) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    XByteBuf payload;
    int rc = ZarniCloudCodec::BuildDeviceState(E_CLOUD_TOPIC_DEVICE_OFFLINE, payload);
    if (rc != 0) {
        return rc;
    }
    return MQTTPublishBuffer(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_OFFLINE, device_id).c_str(), 1,
                             payload.BufferPtr(), payload.BufferLen(), true);
}

int ZarniDeviceClient::BuildDataPointFromList(const _tagZarniCore_DataPoint* points)
{
    std::lock_guard<std::mutex> guard(points_mutex_);
    return data_points_.BuildDataPointFromList(points);
}

XDeviceDataPoint ZarniDeviceClient::GetDataPoints()
{
    std::lock_guard<std::mutex> guard(points_mutex_);
    return data_points_;
}

int ZarniDeviceClient::WriteReportBlock(const _tagZarniCore_DataPoint* points, uint64_t time_ms, XByteBuf& out)
{
    std::vector<int> indexes = IndexesOf(points);
    if (indexes.empty()) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    uint8_t flag = E_DP_FLAG_DATAPOINTS | E_DP_FLAG_V2;
    if (time_ms != 0) {
        flag |= E_DP_FLAG_TIME;
    }
    std::lock_guard<std::mutex> guard(points_mutex_);
    int rc = data_points_.DeviceDataPointV2WithFlagTime(flag, indexes, out, time_ms);
    return rc < 0 ? rc : 0;
}

int ZarniDeviceClient::UpdateDataPoints(const _tagZarniCore_DataPoint* points, uint64_t time_ms)
{
    int rc = BuildDataPointFromList(points);
    if (rc != 0) {
        return rc;
    }
    int device_id = device_id_;
    rc = CheckCanSend(device_id);
    if (rc != 0) {
        return rc;
    }
    XByteBuf block;
    rc = WriteReportBlock(points, time_ms, block);
    if (rc != 0) {
        return rc;
    }
    XLOG_DEBUG("%s CLOUD UpdateDataPoints %s", ToString().c_str(), block.GetBufferHex().c_str());
    rc = PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, device_id),
                     E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, block, 0, false);
    if (rc == 0) {
        XLOG_DEBUG("Sent datapoint buffer : %s", block.GetBufferHex().c_str());
    }
    return rc;
}

int ZarniDeviceClient::LocalUpdateDataPoints(const _tagZarniCore_DataPoint* points, uint64_t time_ms)
{
    int rc = BuildDataPointFromList(points);
    if (rc != 0) {
        return rc;
    }
    XByteBuf payload;
    if (payload.WriteUInt32(ZarniCore_Utils::GetNowTicks()) != 0) {
        return -1;
    }
    rc = WriteReportBlock(points, time_ms, payload);
    if (rc != 0) {
        return rc;
    }
    IZarniLocalDeviceSide* side = local_side_.load();
    if (!side) {
        return 0;
    }
    XLOG_DEBUG("%s LocalUpdateDataPoints %s", ToString().c_str(), payload.GetBufferHex().c_str());
    return side->PublishSessionTopic(kLocalSyncTopic, 1, payload.BufferPtr(), payload.BufferLen());
}

int ZarniDeviceClient::SyncDataPoint(const _tagZarniCore_DataPoint* points, uint64_t time_ms)
{
    int cloud = UpdateDataPoints(points, time_ms);
    int local = LocalUpdateDataPoints(points, time_ms);
    return cloud != 0 ? cloud : local;
}

int ZarniDeviceClient::DoDeviceDataPointSet(bool gateway, const _tagZarniCore_DataPoint* points)
{
    IZarniDeviceCallback* callback = callback_.load();
    return callback ? callback->OnInterfaceDeviceDataPointSet(gateway, points) : 0;
}

int ZarniDeviceClient::PublishGetCloudTime(int device_id)
{
    int rc = CheckCanSend(device_id);
    if (rc != 0) {
        return rc;
    }
    XByteBuf body;
    rc = ZarniCloudCodec::BuildSysEvent(ZarniCloudCodec::E_SYS_EVENT_TIME_REQUEST, nullptr, 0, body);
    if (rc == 0) {
        XLOG_INFO("ZarniDeviceClient::PublishGetCloudTime Req!");
        rc = PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_SYS_EVENT), E_CLOUD_TOPIC_SYS_EVENT, body, 0, false);
    }
    if (rc != 0) {
        XLOG_ERROR("ZarniDeviceClient::PublishGetCloudTime MQTTPublishBuffer failed %d", rc);
    }
    return rc;
}

int ZarniDeviceClient::GetCloudServerTime(int device_id) { return PublishGetCloudTime(device_id); }

int ZarniDeviceClient::PublishSwitchCloudLog(int device_id)
{
    int rc = CheckCanSend(device_id);
    if (rc != 0) {
        return rc;
    }
    XByteBuf body;
    rc = ZarniCloudCodec::BuildLogSwitch(body);
    if (rc == 0) {
        XLOG_INFO("ZarniDeviceClient::PublishSwitchCloudLog Req!");
        rc = PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_LOG_SWITCH, device_id), E_CLOUD_TOPIC_LOG_SWITCH, body,
                         0, true);
    }
    if (rc != 0) {
        XLOG_ERROR("ZarniDeviceClient::PublishSwitchCloudLog MQTTPublishBuffer failed %d", rc);
    }
    return rc;
}

int ZarniDeviceClient::SetCloudLogSwitch(int device_id) { return PublishSwitchCloudLog(device_id); }

int ZarniDeviceClient::PublishWIFIUpgradeComplete(int device_id, int firmware_type, int old_version, int new_version)
{
    int rc = CheckCanSend(device_id);
    if (rc != 0) {
        return rc;
    }
    XByteBuf body;
    rc = ZarniCloudCodec::BuildUpgradeReport(device_id, firmware_type, old_version, new_version, body);
    if (rc == 0) {
        rc = PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_SYS_EVENT), E_CLOUD_TOPIC_SYS_EVENT, body, 1, false);
    }
    if (rc != 0) {
        XLOG_ERROR("Publish WIFI Upgrade Complete,MQTTPublishBuffer failed %d", rc);
        return rc;
    }
    XLOG_INFO("Publish WIFI Upgrade Complete Suc!MQTTPublishBuffer msgid %d", rc);
    return 0;
}

int ZarniDeviceClient::ReportFirmwareUpgrade(int device_id, int firmware_type, int old_version, int new_version)
{
    return PublishWIFIUpgradeComplete(device_id, firmware_type, old_version, new_version);
}
