// What the platform sends the gateway and its sub-devices: the envelope is
// checked, each topic goes to its handler, and sets, reads, probes and
// ticket requests are answered.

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

} // namespace

// Runs the base handler first, then copies the topic by its length, so the topic name need not end
// in a terminator before it is dispatched.
void ZarniDeviceClient::OnMQTTMessageArrived(ZarniCore_MQTTMessageArrived* message)
{
    if (!message) {
        XLOG_ERROR("Arrived NULL message!");
        return;
    }
    // The base handler also sees messages whose topic is missing; only the dispatch below is
    // skipped for them.
    ZarniMQTTClient::OnMQTTMessageArrived(message);
    if (!message->topicName || message->topicLen <= 0) {
        XLOG_ERROR("Arrived NULL message!");
        return;
    }
    std::string topic(message->topicName, static_cast<size_t>(message->topicLen));
    OnRecvMessage(topic, static_cast<const unsigned char*>(message->payload), message->payloadLen);
}

// The topic type comes from the topic name and the payload type from the envelope. A mismatch
// between them is only logged, and dispatch always follows the topic type, not the envelope type.
void ZarniDeviceClient::OnRecvMessage(const std::string& topic, const unsigned char* payload, int length)
{
    int type = GetCloudTopicTypeByTopicName(topic);
    XLOG_DEBUG("ZarniDeviceClient::OnRecvMessage payload:[%d]%s", length,
               ZarniCloudCodec::DescribeForLog(type, payload, length).c_str());
    ZarniCloudEnvelope envelope;
    // A payload whose envelope does not parse is logged and dropped, so it reaches no handler and
    // no callback.
    if (envelope.Parse(payload, length) != 0) {
        LogMalformed(topic, "envelope", length);
        return;
    }
    // An unknown topic has no type to compare, so it skips the mismatch warning.
    if (type != E_CLOUD_TOPIC_UNKNOWN && type != envelope.Type()) {
        XLOG_WARN("ZarniDeviceClient::OnRecvMessage %s recv topic type %d not match payload type : %d", topic.c_str(),
                  type, envelope.Type());
    }
    Dispatch(type, topic, envelope.Type(), envelope.Body(), envelope.BodyLength());
}

void ZarniDeviceClient::Dispatch(int type, const std::string& topic, int payload_type, const unsigned char* body,
                                 int length)
{
    // Formatted once for all of this call's log lines.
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
    // Notifications are logged and then dropped; they never reach the callback.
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
    // Only topic types not handled above get here, unknown ones included, and they go to the
    // callback with the envelope's payload type and body.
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
    // An unknown topic, or one that carries no id, fails here, and every handler that calls this
    // then drops its message.
    if (GetDeviceIDFromCloudTopicName(topic, device_id) != 0) {
        XLOG_WARN("%s OnRecvMessage %s: no device id in the topic, dropped", ToString().c_str(), topic.c_str());
        return false;
    }
    return true;
}

// Before activation device_id_ is 0, and the check for an id above 0 keeps a topic with id 0 from
// matching it.
bool ZarniDeviceClient::IsGatewayId(int device_id) const { return device_id > 0 && device_id == device_id_; }

// Records parsed before a malformed one are still handled, each passed to the callback; a parse
// failure is logged only after the loop.
void ZarniDeviceClient::OnRecvActivationResult(const unsigned char* body, int length)
{
    std::vector<ZarniActivationRecord> records;
    int rc = ZarniCloudCodec::ParseActivationResult(body, length, records);
    XLOG_DEBUG("OnRecvActivationResult payload: %s", ZarniCloudCodec::DescribeForLog(records).c_str());
    for (const ZarniActivationRecord& record : records) {
        std::string mac = ZarniCore_Utils::GetMacHex(record.mac.data(), static_cast<int>(record.mac.size()));
        // A failed record is only logged here, and it is still passed to the callback below.
        if (record.result != 0) {
            XLOG_ERROR("OnRecvActivationResult error!code: %d", record.result);
        } else if (!mac_hex_.empty() && ZarniCore_Utils::string_compare_no_case(mac, mac_hex_)) {
            device_id_ = record.deviceId;
            WatchDevice(record.deviceId);
        }
        // The result borrows the record's MAC and key, so the callback must copy whatever it
        // keeps.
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
    // Any device that comes online through this client, gateway or sub-device, gets its six online
    // topics subscribed.
    if (result == 0 && device_id > 0) {
        SubscribeOnlineTopics(device_id);
    }
    // Results for sub-devices arrive here as well; only the gateway's own
    // success is the gateway being online.
    if (result == 0 && IsGatewayId(device_id)) {
        SetCloudState(E_CLOUD_STATE_ONLINE, nullptr);
    }
    // The callback also hears about failed results, with their code.
    IZarniDeviceCallback* callback = callback_.load();
    if (callback) {
        callback->OnInterfaceDeviceOnline(result, device_id);
    }
}

// The set's datapoint bytes go to the callback untouched. Its result, or 0 when there is no
// callback, goes back with the request's message id on the same device's set-result topic.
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
    // If the answer cannot be built, nothing is sent and nothing is logged.
    if (ZarniCloudCodec::BuildDataPointSetResult(message_id, result, answer) == 0) {
        Respond(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET_RESULT, device_id), answer);
    }
}

// Datapoint reads and probes share this path; probe picks the callback and the answer topic.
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
    // Without a callback no answer goes out at all, unlike a datapoint set, which still answers 0.
    if (!callback) {
        return;
    }
    // The record starts with fixed values and an empty response. The callback puts its answer
    // bytes into response, and those bytes become the body of the answer.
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
    // An answer that cannot be built from the response is logged and left unsent.
    if (ZarniCloudCodec::BuildReadResult(message_id, result, record.response, answer) != 0) {
        XLOG_ERROR("%s answer of %d bytes to %s cannot be built", ToString().c_str(),
                   static_cast<int>(record.response.size()), topic.c_str());
        return;
    }
    // A probe answers on its own device's probe-result topic, while a read answers on the
    // datapoint-get result topic, which carries no device id.
    Respond(probe ? ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_PROBE_RESULT, device_id)
                  : ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_DATAPOINT_GET_RESULT),
            answer);
}

// The gateway's own tickets are handled by the hooks and a sub-device's by the callback. When the
// needed receiver is missing, ZARNI_ERR_NOT_SUPPORTED comes back and the record keeps its
// defaults.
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
    // The return value is not used. What counts is the ticket in the record, which stays 0,
    // meaning none, when nothing fills it.
    AskTicket(device_id, E_DEVICE_TICKET_NEW, record);
    // Read big-endian; the bytes 00 00 01 2C, for example, give 300.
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
    // The requested ticket is stored big-endian for the receiver to check; 300, for example,
    // becomes 00 00 01 2C.
    record.SetValue(request.ticket);
    AskTicket(device_id, E_DEVICE_TICKET_VERIFY, record);
    // Only a result of exactly 1 counts as valid. The default -1, left when no receiver answers,
    // is a refusal.
    bool valid = record.result == 1;
    XLOG_INFO("%s ticket verification %d for device %d: %s", ToString().c_str(), request.messageId, device_id,
              valid ? "valid" : "refused");
    XByteBuf answer;
    // The device id goes into the body of the answer, since the verify-result topic carries none.
    if (ZarniCloudCodec::BuildTicketVerifyResult(request, valid, device_id, answer) == 0) {
        Respond(ZarniCloudTopic::Format(E_CLOUD_TOPIC_SUB_VERIFY_RESULT), answer);
    }
}

void ZarniDeviceClient::OnRecvSysEvent(const unsigned char* body, int length)
{
    ZarniCore_SysEvent event = {0, 0, nullptr};
    // The event's data is borrowed from the message body and is valid only during this call.
    if (ZarniCloudCodec::ParseSysEvent(body, length, event) != 0) {
        LogMalformed("$e", "system event", length);
        return;
    }
    XLOG_INFO("CLOUD SYS EVENT TYPE:%d", event.type);
    IZarniDeviceCallback* callback = callback_.load();
    switch (event.type) {
    // An upgrade goes to the upgrade callback with the gateway's device type, not to the system
    // event callback.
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
    // Platform time is passed on only when it has exactly kPlatformTimeLength bytes; any other
    // length is dropped with a warning.
    case ZarniCloudCodec::E_SYS_EVENT_TIME:
        if (event.length != ZarniCloudCodec::kPlatformTimeLength) {
            XLOG_WARN("%s platform time of %d bytes ignored", ToString().c_str(), event.length);
            return;
        }
        break;
    // Kick-off and scene events fall through to the system event callback unchanged.
    case ZarniCloudCodec::E_SYS_EVENT_KICK_OFF:
    case ZarniCloudCodec::E_SYS_EVENT_SCENES:
        break;
    default:
        // Any other event type is logged and goes to no callback.
        XLOG_DEBUG("%s system event %d dropped", ToString().c_str(), event.type);
        return;
    }
    if (callback) {
        callback->OnInterfaceDeviceSysEvent(&event);
    }
}
