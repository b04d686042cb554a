// The packets of the apps as they come in (discovery, MQTT-SN) and the
// publishes: taken apart under the lock, dispatched by their topic without
// it, and the device topics published back.
#include "ZarniSNDeviceClient.h"

#include <arpa/inet.h>

#include "MQTTSNCodec.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniResult.h"
#include "ZarniSNDeviceClientInternal.h"

using namespace sn_device_client_internal;

// Discovery.

void ZarniSNDeviceClient::OnRecvZarniPacket(int packet_type, unsigned char* payload, int payload_length,
                                            sockaddr_in* from, int)
{
    // Discovery packets count only in mode 6; in mode 5, ADVERTISE drives the connects instead.
    if (detected_mode_ != kDetectedModeDiscovery) {
        return;
    }
    const std::string address = AddressText(from);
    if (packet_type == ZarniDiscoveryPacket::kConnectRequest) {
        ZarniDiscoveryPacket::ConnectRequest request;
        if (ZarniDiscoveryPacket::ParseConnectRequest(payload, payload_length, request) != 0 ||
            request.protocol_version != ZarniDiscoveryPacket::kProtocolVersion) {
            XLOG_WARN("DEVICE DETECTED ProtocolVer error!%d", request.protocol_version);
            return;
        }
        // The app is reached at the sender's address but at the port named in the request. The
        // result is ignored, so a request from an app already connected is dropped without a
        // reply.
        ConnectGateway(request.gateway_id, address, request.port);
        return;
    }
    if (packet_type != ZarniDiscoveryPacket::kDeviceDetected) {
        XLOG_WARN("%s OnRecvZarniPacket packet type error from %s:%d", toString().c_str(), address.c_str(),
                  ntohs(from->sin_port));
        return;
    }
    ZarniDiscoveryPacket::DeviceDetected probe;
    if (ZarniDiscoveryPacket::ParseDeviceDetected(payload, payload_length, probe) != 0) {
        XLOG_WARN("DEVICE DETECTED DiscoverFrameType error!%d", probe.frame_type);
        return;
    }
    if (probe.protocol_version != ZarniDiscoveryPacket::kProtocolVersion) {
        XLOG_WARN("DEVICE DETECTED ProtocolVer error!%d", probe.protocol_version);
        return;
    }
    // The identity is copied under the lock, so the comparison and the reply run without holding
    // mutex_.
    Identity identity;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        identity = identity_;
    }
    // MacBytes gives an empty vector when the hex does not parse. A frame type 1 probe then never
    // matches, because its mac cannot equal an empty one.
    const std::vector<uint8_t> mac = MacBytes(identity.mac_hex);
    const std::string probe_mac = ZarniCore_Utils::GetMacHex(probe.mac.data(), static_cast<int>(probe.mac.size()));
    // Frame type 1 must match both product id and mac. Frame type 2 matches on product id alone.
    // Any other frame type is refused.
    if (probe.frame_type == 1) {
        if (probe.product_id != identity.product_id || probe.mac != mac) {
            XLOG_DEBUG("FrameType 1 DEVICE DETECTED not accord!pid:%s,mac:%s", probe.product_id.c_str(), probe_mac.c_str());
            return;
        }
    } else if (probe.frame_type == 2) {
        if (probe.product_id != identity.product_id) {
            XLOG_DEBUG("FrameType 2 DEVICE DETECTED not accord!pid:%s", probe.product_id.c_str());
            return;
        }
    } else {
        XLOG_WARN("DEVICE DETECTED DiscoverFrameType error!%d", probe.frame_type);
        return;
    }
    ZarniDiscoveryPacket::DeviceResponse response;
    // The reply echoes the probe's packet id and port and goes back to the sender's address.
    response.packet_id = probe.packet_id;
    response.port = probe.port;
    response.product_id = identity.product_id;
    response.mac = mac;
    std::vector<uint8_t> out = ZarniDiscoveryPacket::SerializeDeviceResponse(response);
    SendBuffer(out.data(), static_cast<int>(out.size()), from, sizeof *from);
}

// MQTT-SN.

void ZarniSNDeviceClient::OnRecvPacket(int msg_type, unsigned char* data, int length, sockaddr_in* from, int)
{
    const std::string address = AddressText(from);
    const uint16_t port = ntohs(from->sin_port);
    // ADVERTISE is handled before the lookup because it comes from apps that have no connection
    // yet. It leads to a connect only in mode 5.
    if (msg_type == MQTTSN_ADVERTISE) {
        MQTTSNAdvertise advertise;
        if (MQTTSNCodec::DeserializeAdvertise(data, length, advertise) != 0) {
            return;
        }
        XLOG_DEBUG("%s got msg ADVERTISE", toString().c_str());
        XLOG_DEBUG("%s MQTTSNDeserialize_advertise gateway id : 0x%02X ; Duration : 0x%X", toString().c_str(),
                   advertise.gateway_id, advertise.duration);
        if (detected_mode_ == kDetectedModeAdvertise) {
            ConnectGateway(advertise.gateway_id, address, port);
        }
        return;
    }
    // Every other type needs a connection with the sender's exact address and port; packets from
    // unknown senders are dropped.
    CachePtr cache;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        cache = FindLocked(address, port);
    }
    if (!cache) {
        XLOG_DEBUG("%s OnRecvPacket can't find SNGateway APP %s:%d", toString().c_str(), address.c_str(), port);
        return;
    }
    switch (msg_type) {
    case MQTTSN_CONNACK:
        OnConnack(cache, data, length);
        break;
    // A REGISTER from the app is only logged; nothing is sent back.
    case MQTTSN_REGISTER:
        XLOG_DEBUG("%s got msg REGISTER", toString().c_str());
        break;
    case MQTTSN_REGACK:
        OnSuback(cache, data, length, false);
        break;
    case MQTTSN_SUBACK:
        OnSuback(cache, data, length, true);
        break;
    case MQTTSN_PUBLISH:
        OnPublish(cache, data, length, address, port);
        break;
    case MQTTSN_PUBACK:
        XLOG_DEBUG("%s got msg PUBACK", toString().c_str());
        break;
    case MQTTSN_PUBREC: {
        uint16_t msg_id = 0;
        // The deserialize result is ignored; msg_id stays 0 if the packet does not parse.
        MQTTSNCodec::DeserializePubrec(data, length, msg_id);
        XLOG_DEBUG("%s got msg MQTTSN_PUBREC packet id : %d; packettype : 0x%02X", toString().c_str(), msg_id, msg_type);
        break;
    }
    case MQTTSN_PINGRESP:
        OnPingresp(cache);
        break;
    case MQTTSN_DISCONNECT: {
        std::lock_guard<std::mutex> guard(mutex_);
        // The entry is only marked here. ClientLoop retires it and reports the disconnect on its
        // next pass.
        cache->SetState(E_SN_GATEWAY_DISCONNECTED);
        break;
    }
    default:
        XLOG_DEBUG("%s got msg UNKNOW,packet_type:%d", toString().c_str(), msg_type);
        break;
    }
}

void ZarniSNDeviceClient::OnConnack(const CachePtr& cache, const uint8_t* data, int length)
{
    uint8_t code = 0;
    if (MQTTSNCodec::DeserializeConnack(data, length, code) != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Only a CONNECTING connection takes a CONNACK, so a duplicate or late one does nothing. A
        // REFUSED entry stays in live_, where ConnectGateway can reuse it; ClientLoop never
        // retires it.
        if (cache->GetState() != E_SN_GATEWAY_CONNECTING) {
            return;
        }
        if (code != MQTTSN_RC_ACCEPTED) {
            cache->SetState(E_SN_GATEWAY_REFUSED);
        } else {
            cache->SetState(E_SN_GATEWAY_CONNECTED);
            // Both times restart at acceptance, so dead-time and ping-interval are counted from
            // the CONNACK.
            cache->last_pong_ms = NowMs();
            cache->last_ping_sent_ms = cache->last_pong_ms;
            PrepareInfoTopicsLocked(*cache);
        }
    }
    if (code != MQTTSN_RC_ACCEPTED) {
        Report(cache, IZarniLocalDeviceCallback::kEventRefused, code);
        return;
    }
    Report(cache, IZarniLocalDeviceCallback::kEventConnected, 0);
    if (IZarniLocalDeviceCallback* callback = callback_) {
        callback->OnInterfaceLocalAppConnect(cache.get());
    }
}

void ZarniSNDeviceClient::OnSuback(const CachePtr& cache, const uint8_t* data, int length, bool suback)
{
    uint16_t msg_id = 0;
    uint16_t topic_id = 0;
    uint8_t code = 0;
    // REGACK and SUBACK share one path. The cache matches msg_id to a pending topic, and an
    // acknowledgement with no match is ignored.
    if (suback) {
        MQTTSNSuback packet;
        if (MQTTSNCodec::DeserializeSuback(data, length, packet) != 0) {
            return;
        }
        msg_id = packet.msg_id;
        topic_id = packet.topic_id;
        code = packet.return_code;
    } else {
        MQTTSNAck packet;
        if (MQTTSNCodec::DeserializeRegack(data, length, packet) != 0) {
            return;
        }
        msg_id = packet.msg_id;
        topic_id = packet.topic_id;
        code = packet.return_code;
    }
    std::string name;
    eLocalTopicType type = E_LOCAL_TOPIC_OTHER;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ZarniMQTTSNTopic* topic = suback ? cache->OnRecvSUBACKLocked(msg_id, topic_id, code)
                                         : cache->OnRecvREGACKLocked(msg_id, topic_id, code);
        if (!topic) {
            return;
        }
        name = topic->GetTopicName();
        type = topic->GetTopicType();
        // Once the info-get subscription is acknowledged, a PINGREQ goes out at once. Resetting
        // last_ping_sent_ms means ClientLoop's next ping comes a full interval later.
        if (suback && type == E_LOCAL_TOPIC_INFO_GET) {
            std::vector<uint8_t> out;
            MQTTSNCodec::SerializePingreq(ClientIdLocked(), out);
            cache->SendLocked(out);
            cache->last_ping_sent_ms = NowMs();
        }
    }
    if (IZarniLocalDeviceCallback* callback = callback_) {
        // A SUBACK is reported through OnInterfaceTopicPublish, and a REGACK through
        // OnInterfaceTopicRegister.
        if (suback) {
            callback->OnInterfaceTopicPublish(cache.get(), name.c_str(), topic_id);
        } else {
            callback->OnInterfaceTopicRegister(cache.get(), name.c_str(), topic_id);
        }
    }
}

void ZarniSNDeviceClient::OnPingresp(const CachePtr& cache)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // This is the time ClientLoop compares with dead_ms_ to decide a connection is dead.
        cache->last_pong_ms = NowMs();
        XLOG_DEBUG("%s Gateway 0x%02X keepalive.", toString().c_str(), cache->GetGatewayId());
    }
    Report(cache, IZarniLocalDeviceCallback::kEventKeepAlive, 0);
}

void ZarniSNDeviceClient::OnPublish(const CachePtr& cache, const uint8_t* data, int length, const std::string&,
                                    uint16_t)
{
    MQTTSNPublish publish;
    if (MQTTSNCodec::DeserializePublish(data, length, publish) != 0) {
        return;
    }
    Received received;
    if (!TakeApart(cache, publish, received)) {
        return;
    }
    Dispatch(received);
}

// Under the lock: acknowledge, find the topic, decide who handles it and
// decrypt what this side handles.
bool ZarniSNDeviceClient::TakeApart(const CachePtr& cache, const MQTTSNPublish& publish, Received& r)
{
    // A QoS 1 publish is acknowledged before the topic check, with INVALID_TOPIC_ID when the id is
    // unknown, so the app gets an answer either way. QoS 2 gets no acknowledgement here.
    std::lock_guard<std::mutex> guard(mutex_);
    ZarniMQTTSNTopic* topic = cache->FindSubscribedByIdLocked(publish.topic_id);
    if (publish.flags.qos == 1) {
        std::vector<uint8_t> out;
        MQTTSNAck ack{publish.topic_id, publish.msg_id,
                      static_cast<uint8_t>(topic ? MQTTSN_RC_ACCEPTED : MQTTSN_RC_INVALID_TOPIC_ID)};
        MQTTSNCodec::SerializePuback(ack, out);
        cache->SendLocked(out);
    }
    if (!topic) {
        XLOG_WARN("%s OnRecvPUBLISH topic_id 0x%02X not found.", toString().c_str(), publish.topic_id);
        return false;
    }
    r.cache = cache;
    r.topic = topic->GetTopicName();
    r.type = topic->GetTopicType();
    r.raw = publish.data;
    // Topics of type OTHER go to the core with their raw bytes, undecrypted.
    if (r.type == E_LOCAL_TOPIC_OTHER) {
        r.to_core = true;
        return true;
    }
    eLocalTopicType type = r.type;
    std::string id;
    // A datapoint, ticket or probe topic whose name carries a session id other than this
    // connection's current session goes to the core, raw.
    if (ZarniLocalTopic::GetLocalTopicSessionIDFromTopicName(r.topic.c_str(), type, id) == 0 &&
        (type == E_LOCAL_TOPIC_DATAPOINT_SET || type == E_LOCAL_TOPIC_DATAPOINT_GET || type == E_LOCAL_TOPIC_TICKET_GET ||
         type == E_LOCAL_TOPIC_PROBE) &&
        !cache->IsEqualToSessionHex(id)) {
        r.to_core = true;
        return true;
    }
    // An info-get topic named for another client id also goes to the core instead of being
    // answered here.
    if (ZarniLocalTopic::GetLocalTopicClientIDFromTopicName(r.topic.c_str(), type, id) == 0 &&
        type == E_LOCAL_TOPIC_INFO_GET && id != ClientIdLocked()) {
        r.to_core = true;
        return true;
    }
    if (r.type == E_LOCAL_TOPIC_SESSION_HANDSHAKE) {
        // Its block is under the signature key, read by its handler.
        r.payload = r.raw;
        r.decoded = true;
        return true;
    }
    // Every other type this side handles needs a payload to decrypt; an empty one is dropped.
    if (r.raw.empty()) {
        XLOG_WARN("Topic %d payload is NULL", r.type);
        return false;
    }
    ZarniMQTTSNTopicDecrypt frame(cache->GetCurrentSession(), r.topic.c_str(), r.raw.data(),
                                  static_cast<int>(r.raw.size()), false, nullptr);
    // A frame that yields no payload is dropped. When the payload's own type differs from the
    // topic's, that is only logged, and the handler is still chosen by the topic.
    if (frame.PayloadLen() == 0) {
        XLOG_WARN("Topic %d payload len %d is invalid", r.type, static_cast<int>(r.raw.size()));
        return false;
    }
    if (frame.GetPayloadType() != r.type) {
        XLOG_WARN("Topic type %d is not equal to payload type %d ", r.type, frame.GetPayloadType());
    }
    r.payload_type = frame.GetPayloadType();
    r.payload.assign(frame.Payload(), frame.Payload() + frame.PayloadLen());
    r.decoded = true;
    return true;
}

// By the topic's type, never the payload's: a plain topic cannot reach a
// session's request.
void ZarniSNDeviceClient::Dispatch(Received& r)
{
    // The core gets r.raw, never the decrypted payload.
    if (r.to_core) {
        if (IZarniLocalDeviceCallback* callback = callback_) {
            callback->OnInterfaceRecvMessage(r.cache.get(), r.topic.c_str(), r.raw.data(), static_cast<int>(r.raw.size()));
        }
        return;
    }
    switch (r.type) {
    case E_LOCAL_TOPIC_INFO_GET:
        OnInfoGet(r);
        break;
    case E_LOCAL_TOPIC_PAIRING_HANDSHAKE:
        OnPairingHandshake(r);
        break;
    case E_LOCAL_TOPIC_PAIRING:
        OnPairing(r);
        break;
    // The DISCONNECT topic only marks the state; ClientLoop retires the connection later.
    case E_LOCAL_TOPIC_DISCONNECT: {
        std::lock_guard<std::mutex> guard(mutex_);
        r.cache->SetState(E_SN_GATEWAY_DISCONNECTED);
        break;
    }
    case E_LOCAL_TOPIC_SESSION_HANDSHAKE:
        OnSessionHandshake(r);
        break;
    case E_LOCAL_TOPIC_RESET:
        XLOG_INFO("%s OnRecvTopicDeviceReset", toString().c_str());
        break;
    case E_LOCAL_TOPIC_DATAPOINT_SET:
        OnDataPointSet(r);
        break;
    case E_LOCAL_TOPIC_DATAPOINT_GET:
        OnDataPointGet(r, false);
        break;
    case E_LOCAL_TOPIC_PROBE:
        OnDataPointGet(r, true);
        break;
    case E_LOCAL_TOPIC_TICKET_GET:
        OnTicketGet(r);
        break;
    default:
        XLOG_DEBUG("%s got topic %s with no handler", toString().c_str(), r.topic.c_str());
        break;
    }
}

int ZarniSNDeviceClient::Publish(const CachePtr& cache, eLocalTopicType type, const std::vector<uint8_t>& data,
                                 bool given_key, const uint8_t* key)
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::string id;
    // Pairing results and session-key types are named by the current session's hex id, and fail
    // with ZARNI_ERR_NO_SESSION when there is none. Other types use the client id. Every publish
    // goes at QoS 1.
    if (type == E_LOCAL_TOPIC_PAIRING_RESULT || ZarniLocalTopic::IsSessionKeyType(type)) {
        ZarniMQTTSNSession* session = cache->GetCurrentSession();
        if (!session) {
            return ZARNI_ERR_NO_SESSION;
        }
        id = session->GetSessionIDHex();
    } else {
        id = ClientIdLocked();
    }
    return cache->PublishTopicLocked(ZarniLocalTopic::MakeTopic(type, id), 1, data.data(), static_cast<int>(data.size()),
                                     given_key, key);
}
