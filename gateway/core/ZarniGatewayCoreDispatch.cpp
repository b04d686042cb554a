// Requests of local apps on the gateway's own topics: the topics of an app
// session, the routing of what arrives, the envelope, the answers and
// events to the app and the cloud, and the transparent messages.

#include <cstring>

#include <openssl/crypto.h>

#include "IZarniLocalApp.h"
#include "PTPManager.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniGatewayCore.h"
#include "ZarniGatewayPayload.h"
#include "ZarniGatewayTopicTable.h"
#include "ZarniLocalTopic.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniSNDeviceClient.h"
#include "ZarniSubDevice.h"

namespace {

// Size of the head Frame writes: a 16-bit type and a 16-bit body length.
constexpr int kFrameHead = 4;
// QoS used when subscribing the session's request topics.
constexpr int kAppTopicQos = 1;
// Largest custom message accepted: the payload bytes after its 7-byte head and type.
constexpr int kMaxCustomMessage = 1024;
// First topic level of cloud events and answers, followed by the gateway's device id; an answer
// for device id 42 goes to "$s/42".
constexpr const char* kEventLevel = "$v";
constexpr const char* kAnswerLevel = "$s";

// The session id in lower-case hex; empty without a session.
std::string SessionHex(IZarniLocalApp* app)
{
    const std::string id = ZarniGatewayCore::LocalAppSessionId(app);
    return ZarniCore_Utils::GetBufHex(reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()),
                                      false, true);
}

// A 7-byte body framed with type T becomes 11 bytes: T, then 7, then the body.
XByteBuf Frame(int type, const XByteBuf& body)
{
    XByteBuf frame;
    frame.WriteInt16(static_cast<int16_t>(type));
    frame.WriteInt16(static_cast<int16_t>(body.BufferLen()));
    frame.WriteXBytes(body);
    return frame;
}

// Room for the outer and the inner head in a 16-bit length.
bool FitsFrame(const XByteBuf& body) { return body.BufferLen() <= 0xFFFF - 2 * kFrameHead; }

} // namespace

// Returns the raw session id bytes; the length-based constructor keeps embedded zero bytes. It is
// empty for a null app, a non-zero return from GetLocalAppSessionInfo, or a missing or
// non-positive id.
std::string ZarniGatewayCore::LocalAppSessionId(IZarniLocalApp* app)
{
    ZarniCore_LocalSession session;
    if (!app || app->GetLocalAppSessionInfo(session) != 0 || !session.session_id || session.session_id_length <= 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(session.session_id),
                       static_cast<size_t>(session.session_id_length));
}

void ZarniGatewayCore::OnInterfaceLocalAppSessionOpen(IZarniLocalApp* app)
{
    if (!app) {
        XLOG_WARN("local app obj is null！");
        return;
    }
    ZarniCore_LocalApp info;
    app->GetLocalAppInfo(info);
    XLOG_INFO("ZarniGatewayCore::OnInterfaceLocalAppSessionOpen gw_id : 0x%02X(%s:%d)", info.gateway_id,
              info.address.c_str(), info.port);
    // Apps with fixed topics are not subscribed. Below protocol 6 only the result topic is
    // registered, even with fixed topics. From protocol 6 on, four topics are registered, and only
    // when topics are not fixed; protocol 6 with fixed topics registers none.
    if (info.fixed_topics == 0) {
        SubscribeLocalAppTopics(app);
    }
    if (info.protocol_version < 6) {
        RegisterLocalAppTopics(app, {E_GW_TOPIC_RESULT});
    } else if (info.fixed_topics == 0) {
        RegisterLocalAppTopics(app, {E_GW_TOPIC_RESULT, E_GW_TOPIC_EVENT, E_GW_TOPIC_SUBDEVICE_OPERATION_RESULT,
                                     E_GW_TOPIC_SUBDEVICE_SYNC});
    }
    // Stale sessions are dropped before every sub-device is told of the new one.
    DropSessionsOfAppsGone();
    const std::string app_session = LocalAppSessionId(app);
    for (const DevicePtr& device : sub_devices_.GetSubDevices()) {
        device->OnLocalAppSessionOpen(app_session);
    }
}

// Subscribes the three topics on which this session's requests arrive, each filled with the
// session hex. Without a session nothing is subscribed.
void ZarniGatewayCore::SubscribeLocalAppTopics(IZarniLocalApp* app)
{
    const std::string hex = SessionHex(app);
    if (hex.empty()) {
        return;
    }
    for (int type : {E_GW_TOPIC_SUBDEVICE, E_GW_TOPIC_MODULE, E_GW_TOPIC_SUBDEVICE_OPERATION}) {
        const std::string topic = ZarniLocalTopic::FillTemplate(ZarniGatewayTopicTable::Template(type), hex);
        app->SubscribeTopic(topic.c_str(), kAppTopicQos);
    }
}

// Registers the topics the gateway publishes on for this session; without a session nothing is
// registered.
void ZarniGatewayCore::RegisterLocalAppTopics(IZarniLocalApp* app, std::initializer_list<int> types)
{
    const std::string hex = SessionHex(app);
    if (hex.empty()) {
        return;
    }
    for (int type : types) {
        const std::string topic = ZarniLocalTopic::FillTemplate(ZarniGatewayTopicTable::Template(type), hex);
        app->RegisterTopic(topic.c_str());
    }
}

void ZarniGatewayCore::OnInterfaceRecvMessage(IZarniLocalApp* app, const char* topic, const unsigned char* data,
                                              int length)
{
    // Sub-device topics are handed on as received, before any lookup in the gateway topic table or
    // decryption here.
    if (RouteToSubDevice(topic, data, length)) {
        return;
    }
    const int type = ZarniGatewayTopicTable::GetGatewayTopicTypeByTopicName(topic);
    if (type == E_GW_TOPIC_UNKNOWN) {
        XLOG_WARN("ZarniGatewayCore get unknown topic type %s", topic ? topic : "");
        return;
    }
    unsigned char key[16];
    // Any value below 1 counts as a failure to get the key.
    if (!app || app->GetLocalAppSessionSecretKeyMD5(key) < 1) {
        XLOG_WARN("%s %d Get Local Session Secret Key Error.", __func__, __LINE__);
        return;
    }
    ZarniMQTTSNTopicDecrypt frame(nullptr, topic, data, length, true, key);
    // The stack copy of the key is zeroed as soon as the decrypting frame has been built from it.
    OPENSSL_cleanse(key, sizeof key);
    // An empty decrypted payload is dropped whatever the topic.
    if (frame.PayloadLen() == 0) {
        XLOG_WARN("Topic %d payload is NULL", type);
        return;
    }
    switch (type) {
    case E_GW_TOPIC_MODULE:
        OnRecvTopicModule(app, frame.GetPayloadType(), frame.Payload(), frame.PayloadLen());
        break;
    case E_GW_TOPIC_SUBDEVICE:
        OnRecvTopicSubDevice(app, frame.GetPayloadType(), frame.Payload(), frame.PayloadLen());
        break;
    case E_GW_TOPIC_SUBDEVICE_OPERATION:
        // Operation requests are handled without the app pointer.
        OnRecvTopicSubDeviceOperation(frame.GetPayloadType(), frame.Payload(), frame.PayloadLen());
        break;
    default:
        break;
    }
}

// A client-id match is tried before a session match. session_hex stays empty when the device was
// found by client id. True means the message was consumed.
bool ZarniGatewayCore::RouteToSubDevice(const char* topic, const unsigned char* data, int length)
{
    eLocalTopicType type = E_LOCAL_TOPIC_OTHER;
    DevicePtr device;
    std::string session_hex;
    if (!topic ||
        (!FindSubDeviceByTopicClient(topic, type, device) &&
         !FindSubDeviceByTopicSession(topic, type, device, session_hex))) {
        return false;
    }
    device->OnRecvLocalMessage(topic, type, session_hex, data, length);
    return true;
}

// Sub-devices carry the gateway's cloud client id, not the client id of its
// device side, whose own topics that side answers before the core sees them.
bool ZarniGatewayCore::FindSubDeviceByTopicClient(const char* topic, eLocalTopicType& type, DevicePtr& device)
{
    std::string client_id;
    // A topic that does not parse to a client id, or yields an empty one, matches nothing.
    if (ZarniLocalTopic::GetLocalTopicClientIDFromTopicName(topic, type, client_id) != 0 || client_id.empty()) {
        return false;
    }
    return sub_devices_.FindSubDeviceByLocalClientID(client_id, &device) != 0 && device;
}

bool ZarniGatewayCore::FindSubDeviceByTopicSession(const char* topic, eLocalTopicType& type, DevicePtr& device,
                                                   std::string& sub_session_hex)
{
    // The parsed session hex is also returned to the caller, which passes it on to the device.
    if (ZarniLocalTopic::GetLocalTopicSessionIDFromTopicName(topic, type, sub_session_hex) != 0) {
        return false;
    }
    return sub_devices_.FindSubDeviceByLocalSessionID(sub_session_hex, &device, nullptr) != 0 && device;
}

void ZarniGatewayCore::OnRecvTopicSubDevice(IZarniLocalApp* app, int payload_type, const unsigned char* payload,
                                            int length)
{
    const char* name = ZarniGatewayPayload::RequestName(payload_type);
    // Only payload types that have a name and count as sub-device requests are processed.
    if (!name || !ZarniGatewayPayload::IsSubDeviceRequest(payload_type)) {
        XLOG_WARN("%s(%d) Recv unknown payload_type %d", "OnRecvTopicSubDevice", __LINE__, payload_type);
        return;
    }
    XLOG_DEBUG("ZarniGatewayCore recv subdevice payload %s", name);
    XByteBuf answer;
    const int answer_type = ProcessSubDeviceRequest(app, payload_type, payload, length, answer);
    if (answer_type > 0) {
        PublishResponse(app, answer, answer_type);
    }
}

void ZarniGatewayCore::OnRecvTransparentToGW(IZarniLocalApp* app, const unsigned char* payload, int length)
{
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    // The payload is a 4-byte id, a 2-byte sequence, a type byte and a text read by ReadUTF. Id
    // and sequence are echoed in the answer.
    const uint32_t message_id = in.ReadUInt32();
    const uint16_t sequence = in.ReadUInt16();
    XByteBuf answer;
    answer.WriteUInt32(message_id);
    answer.WriteInt16(static_cast<int16_t>(sequence));
    // Counts every byte after the first 7, the text's own length prefix included. A 1030-byte
    // payload gives 1023 and is forwarded; 1032 gives 1025 and is refused with result 1.
    const int text_length = length - 7;
    if (text_length > kMaxCustomMessage) {
        XLOG_ERROR("QHB Recv Custom Msg len:%d,too big!", text_length);
        answer.WriteByte(1);
    } else if (text_length > 0) {
        const uint8_t message_type = in.ReadByte();
        const std::string text = in.ReadUTF();
        PTPManager* ptp = ptp_.load();
        // Result 0 needs a loaded PTPManager, a cleanly read text, and SendCustomMsg returning 0.
        const bool sent = ptp && !in.HasError() && ptp->SendCustomMsg(message_type, text) == 0;
        answer.WriteByte(sent ? 0 : 1);
    }
    PublishResponse(app, answer, E_GW_PAYLOAD_TRANSPARENT_TOGW_RESULT);
}

void ZarniGatewayCore::OnRecvTransparentToAppResult(const unsigned char* payload, int length)
{
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    in.ReadUInt32();
    in.ReadUInt16();
    // A missing result byte counts as a failure; the outcome is only logged.
    const uint8_t result = in.ReadByte();
    if (!in.HasError() && result == 0) {
        XLOG_INFO("Transparent To App Result Suc!");
    } else {
        XLOG_INFO("Transparent To App Result Fail!");
    }
}

int ZarniGatewayCore::OnSendTransparentToApp(IZarniLocalApp* app, int message_type, const std::string& text)
{
    XLOG_INFO("PTP CUSTOM MSG!!!!!!!!!!");
    XByteBuf body;
    // The current tick count serves as the message id, and the sequence is 0.
    body.WriteUInt32(ZarniCore_Utils::GetNowTicks());
    body.WriteInt16(0);
    body.WriteByte(static_cast<uint8_t>(message_type));
    body.WriteUTF(text);
    return PublishResponse(app, body, E_GW_PAYLOAD_TRANSPARENT_TOAPP);
}

// With an app, the framed body goes to the app's result topic. Without one, the frame is wrapped
// again as a cloud result and sent to "$s/<device id>". A 7-byte body is 11 bytes locally and 15
// on the cloud. A body that is too large returns ZARNI_ERR_TOO_LARGE and nothing is sent.
int ZarniGatewayCore::PublishResponse(IZarniLocalApp* app, const XByteBuf& body, int type)
{
    XLOG_DEBUG("ZarniGatewayCore::PublishResponse response_buf size:%d", body.BufferLen());
    if (!FitsFrame(body)) {
        return ZARNI_ERR_TOO_LARGE;
    }
    const XByteBuf frame = Frame(type, body);
    if (app) {
        return PublishTopicToLocalApp(app, ZarniGatewayTopicTable::Template(E_GW_TOPIC_RESULT), 0,
                                      reinterpret_cast<const char*>(frame.BufferPtr()),
                                      static_cast<unsigned>(frame.BufferLen()));
    }
    XLOG_DEBUG("ZarniGatewayCore::PublishResponse local_app == NULL");
    const XByteBuf outer = Frame(E_GW_TOPIC_CLOUD_RESULT, frame);
    const std::string topic = ZarniCore_Utils::string_format("%s/%d", kAnswerLevel, GetDeviceID());
    return PublishTopicToCloud(topic.c_str(), 0, reinterpret_cast<const char*>(outer.BufferPtr()),
                               static_cast<unsigned>(outer.BufferLen()));
}

// Unlike PublishResponse, events always go to the cloud as well. The local publish's return value
// is ignored, so the result is the cloud publish's.
int ZarniGatewayCore::PublishSubDeviceEvent(IZarniLocalApp* app, const XByteBuf& body, int type)
{
    if (!FitsFrame(body)) {
        return ZARNI_ERR_TOO_LARGE;
    }
    const XByteBuf frame = Frame(type, body);
    if (app) {
        XLOG_DEBUG("local send qhb event!!!!!");
        PublishTopicToLocalApp(app, ZarniGatewayTopicTable::Template(E_GW_TOPIC_EVENT), 0,
                               reinterpret_cast<const char*>(frame.BufferPtr()),
                               static_cast<unsigned>(frame.BufferLen()));
    }
    const XByteBuf outer = Frame(E_GW_TOPIC_CLOUD_EVENT, frame);
    XLOG_DEBUG("cloud send qhb event!!!!!!");
    const std::string topic = ZarniCore_Utils::string_format("%s/%d", kEventLevel, GetDeviceID());
    return PublishTopicToCloud(topic.c_str(), 0, reinterpret_cast<const char*>(outer.BufferPtr()),
                               static_cast<unsigned>(outer.BufferLen()));
}

// Needs both a session id and the session key. The template is filled with the session hex, and
// the key is zeroed after the publish call. Without a session or key, ZARNI_ERR_NO_LOCAL_APP is
// returned.
int ZarniGatewayCore::PublishTopicToLocalApp(IZarniLocalApp* app, const char* topic_template, int qos,
                                             const char* data, unsigned length)
{
    const std::string hex = SessionHex(app);
    if (hex.empty() || !topic_template) {
        XLOG_WARN("GetLocalAppSessionInfo error!");
        return ZARNI_ERR_NO_LOCAL_APP;
    }
    unsigned char key[16];
    if (app->GetLocalAppSessionSecretKeyMD5(key) < 1) {
        XLOG_WARN("%s %d Get Local Session Secret Key Error.", __func__, __LINE__);
        return ZARNI_ERR_NO_LOCAL_APP;
    }
    const std::string topic = ZarniLocalTopic::FillTemplate(topic_template, hex);
    XLOG_DEBUG("PublishTopicToLocalApp send data len:%u", length);
    const int rc = app->PublishTopic(topic.c_str(), qos, data, length, true, key);
    OPENSSL_cleanse(key, sizeof key);
    return rc;
}
