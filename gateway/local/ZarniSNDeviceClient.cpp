#include "ZarniSNDeviceClient.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "MQTTSNCodec.h"
#include "WireReader.h"
#include "WireWriter.h"
#include "ZarniAES.h"
#include "XLog.h"
#include "ZarniCore_Device.h"
#include "ZarniCore_Utils.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniResult.h"

namespace {

constexpr auto Put16 = WireWriter::Put16;
constexpr auto Put32 = WireWriter::Put32;
constexpr auto PutBytes = WireWriter::PutBytes;

int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }




std::vector<uint8_t> MacBytes(const std::string& mac_hex)
{
    unsigned char bytes[32];
    int length = sizeof bytes;
    if (ZarniCore_Utils::HexToBuf(mac_hex, bytes, length) != 0) {
        return {};
    }
    return std::vector<uint8_t>(bytes, bytes + length);
}

// The gateway topics of a session, as the core names them.
const char* const kGatewayTopics[] = {
    "$zarni/gateway/{sessionId/deviceId}/module",
    "$zarni/gateway/session/{sessionId/deviceId}/result",
    "$zarni/gateway/{sessionId/deviceId}/event",
    "$zarni/gateway/{sessionId/deviceId}/subdevice",
    "$zarni/gateway/{sessionId/deviceId}/subdevice/operation",
    "$zarni/gateway/{sessionId/deviceId}/subdevice/operation/result",
    "$zarni/gateway/{sessionId/deviceId}/subdevice/sync",
};
// Which of them the device subscribes (the others it registers).
const bool kGatewayTopicSubscribed[] = {true, false, false, true, true, false, false};

// A key agreement's fields: P (u16 length + bytes), G, the public key
// (u16 length + bytes).
struct KeyOffer {
    std::vector<uint8_t> p;
    uint8_t g = 0;
    std::vector<uint8_t> public_key;
};

void ReadKeyOffer(WireReader& reader, KeyOffer& offer)
{
    offer.p = reader.Bytes(reader.U16());
    offer.g = reader.Byte();
    offer.public_key = reader.Bytes(reader.U16());
}

} // namespace

ZarniSNDeviceClient::ZarniSNDeviceClient(XUdpServer* server)
    : ZarniMQTTSNClient(E_ZARNI_MQTTSN_CLIENT_DEVICE, server, "qhb-sndevice")
{
}

ZarniSNDeviceClient::~ZarniSNDeviceClient()
{
    DetachFromServer();
    StopSNClient();
}

void ZarniSNDeviceClient::SetIdentity(const Identity& identity)
{
    std::lock_guard<std::mutex> guard(mutex_);
    identity_ = identity;
}

void ZarniSNDeviceClient::SetGatewayModeAndSlaverMark(uint8_t mode, uint8_t slave_mark)
{
    std::lock_guard<std::mutex> guard(mutex_);
    gateway_mode_ = mode;
    slave_mark_ = slave_mark;
}

void ZarniSNDeviceClient::SetKeepAliveTimes(int64_t ping_ms, int64_t dead_ms, int64_t connect_timeout_ms)
{
    std::lock_guard<std::mutex> guard(mutex_);
    ping_interval_ms_ = ping_ms;
    dead_ms_ = dead_ms;
    connect_timeout_ms_ = connect_timeout_ms;
}

std::string ZarniSNDeviceClient::toString() const { return "ZarniSNDeviceClient"; }

std::string ZarniSNDeviceClient::ClientIdLocked()
{
    if (client_id_.empty()) {
        client_id_ = ZarniCore_Utils::md5_hex_16(ZarniCore_Utils::string_format(
            "%s%s%d", identity_.product_id.c_str(), identity_.mac_hex.c_str(), identity_.device_id));
        XLOG_INFO("ZarniSNDeviceClient create client id %s", client_id_.c_str());
    }
    return client_id_;
}

const std::string& ZarniSNDeviceClient::GetMQTTSNClientID()
{
    std::lock_guard<std::mutex> guard(mutex_);
    ClientIdLocked();
    return client_id_;
}

// Pairing infos.

int ZarniSNDeviceClient::AddPairingInfo(uint16_t id, const uint8_t* signature, int length)
{
    if (!signature || length != ZarniPairingInfo::kSignatureLength) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& info : pairings_) {
        if (info->GetPairingID() == id) {
            info->SetPairingSignature(signature, length);
            return 0;
        }
    }
    // Stored pairings come oldest first and the store keeps those a full
    // table gave up: the newest must win, as they did before the restart.
    if (static_cast<int>(pairings_.size()) >= kMaxPairingInfos) {
        pairings_.erase(pairings_.begin());
    }
    pairings_.push_back(std::make_unique<ZarniPairingInfo>(id, signature, length));
    return 0;
}

int ZarniSNDeviceClient::DelPairingInfo(uint16_t id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(pairings_.begin(), pairings_.end(), [id](const auto& info) { return info->GetPairingID() == id; });
    if (it == pairings_.end()) {
        return ZARNI_ERR_NO_PAIRING_ID;
    }
    pairings_.erase(it);
    return 0;
}

bool ZarniSNDeviceClient::FindPairingInfo(uint16_t id, ZarniPairingInfo* out)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& info : pairings_) {
        if (info->GetPairingID() == id) {
            if (out) {
                *out = *info;
            }
            return true;
        }
    }
    return false;
}

void ZarniSNDeviceClient::ResetPairingInfo()
{
    std::lock_guard<std::mutex> guard(mutex_);
    pairings_.clear();
}

int ZarniSNDeviceClient::GetPairingInfoCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(pairings_.size());
}

int ZarniSNDeviceClient::QueryNewPairingInfo(ZarniPairingInfo** out)
{
    IZarniLocalDeviceCallback* callback = callback_;
    if (!out || !callback || pairing_on_ == 0) {
        return -2;
    }
    int id = callback->OnLocalGetPairIdEvent(IZarniLocalDeviceCallback::kPairIdNext);
    if (id == -1) {
        return -1;
    }
    if (id <= 0 || id > 65534) {
        return -2;
    }
    uint8_t signature[ZarniPairingInfo::kSignatureLength];
    if (!ZarniPairingInfo::NewSignature(signature)) {
        return -2;
    }
    if (callback->OnLocalGetPairIdEvent(IZarniLocalDeviceCallback::kPairIdCommit) != 0) {
        return -2;
    }
    auto info = std::make_unique<ZarniPairingInfo>(static_cast<uint16_t>(id), signature, sizeof signature);
    *out = info.get();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A full table gives up its oldest entry.
        if (static_cast<int>(pairings_.size()) >= kMaxPairingInfos) {
            pairings_.erase(pairings_.begin());
        }
        pairings_.push_back(std::move(info));
    }
    callback->OnLocalPairEvent(IZarniLocalDeviceCallback::kPairEventNewInfo, **out);
    return 0;
}

// Connections.

ZarniSNDeviceClient::CachePtr ZarniSNDeviceClient::FindLocked(const std::string& address, uint16_t port)
{
    for (const CachePtr& cache : live_) {
        if (cache->GetPort() == port && cache->GetAddress() == address) {
            return cache;
        }
    }
    return nullptr;
}

int ZarniSNDeviceClient::ConnectGateway(uint8_t gateway_id, const std::string& address, uint16_t port)
{
    std::lock_guard<std::mutex> guard(mutex_);
    CachePtr cache = FindLocked(address, port);
    if (cache && cache->GetState() != E_SN_GATEWAY_NEW && cache->GetState() != E_SN_GATEWAY_REFUSED) {
        XLOG_DEBUG("%s Found exists gateway cache 0x%02X %s:%d", toString().c_str(), gateway_id, address.c_str(), port);
        return ZARNI_ERR_CONNECTION_EXISTS;
    }
    if (cache) {
        XLOG_INFO("%s Reconnect exists gateway cache in %s:%d", toString().c_str(), address.c_str(), port);
        cache->SetGatewayId(gateway_id);
    } else {
        if (static_cast<int>(live_.size()) >= kMaxConnections) {
            XLOG_WARN("%s refuses gateway %s:%d: %d connections already", toString().c_str(), address.c_str(), port,
                      kMaxConnections);
            return ZARNI_ERR_TOO_LARGE;
        }
        cache = std::make_shared<ZarniSNGatewayCache>(this, gateway_id, address, port);
        live_.push_back(cache);
        XLOG_INFO("NewSNGateway validnum:%d, invalidnum:%d", static_cast<int>(live_.size()), 0);
    }
    cache->SetState(E_SN_GATEWAY_CONNECTING);
    cache->connect_started_ms = NowMs();
    MQTTSNConnect connect;
    connect.flags.clean_session = true;
    connect.duration = kKeepAliveSeconds;
    connect.client_id = ClientIdLocked();
    std::vector<uint8_t> out;
    if (MQTTSNCodec::SerializeConnect(connect, out) < 0) {
        return ZARNI_ERR_ENCODE_FAILED;
    }
    int rc = cache->SendLocked(out);
    if (rc < 0) {
        XLOG_WARN("%s send connect gateway failed %d", toString().c_str(), rc);
        return rc;
    }
    XLOG_INFO("%s [%s] connect gateway %s:%d", toString().c_str(), client_id_.c_str(), address.c_str(), port);
    return 0;
}

IZarniLocalApp* ZarniSNDeviceClient::FindLocalAppBySessionID(const char* session_id, int length)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (const CachePtr& cache : live_) {
        if (cache->IsEqualToSession(reinterpret_cast<const uint8_t*>(session_id), length)) {
            return cache.get();
        }
    }
    return nullptr;
}

std::shared_ptr<IZarniLocalApp> ZarniSNDeviceClient::FindLocalAppShared(const std::string& session_id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (const CachePtr& cache : live_) {
        if (cache->IsEqualToSession(reinterpret_cast<const uint8_t*>(session_id.data()),
                                    static_cast<int>(session_id.size()))) {
            return cache;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<IZarniLocalApp>> ZarniSNDeviceClient::GetLocalAppsShared()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return std::vector<std::shared_ptr<IZarniLocalApp>>(live_.begin(), live_.end());
}

int ZarniSNDeviceClient::GetLocalAppCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(live_.size());
}

int ZarniSNDeviceClient::GetRetiredCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(retired_.size());
}

IZarniLocalApp* ZarniSNDeviceClient::GetLocalAppByIndex(unsigned index)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return index < live_.size() ? live_[index].get() : nullptr;
}

int ZarniSNDeviceClient::LocalDeviceStart()
{
    StartSNClient();
    return 0;
}

int ZarniSNDeviceClient::LocalDeviceStop()
{
    StopSNClient();
    return 0;
}

void ZarniSNDeviceClient::OnSNClientStopped()
{
    std::vector<CachePtr> gone;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const CachePtr& cache : live_) {
            std::vector<uint8_t> out;
            if (cache->GetState() == E_SN_GATEWAY_CONNECTED && MQTTSNCodec::SerializeDisconnect(0, out) > 0) {
                cache->SendLocked(out);
            }
        }
        gone.swap(live_);
        gone.insert(gone.end(), retired_.begin(), retired_.end());
        retired_.clear();
    }
}

int ZarniSNDeviceClient::PublishSessionTopic(const char* topic_template, int qos, const void* data, int length)
{
    if (!topic_template || length < 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for (const CachePtr& cache : live_) {
        ZarniMQTTSNSession* session = cache->GetCurrentSession();
        if (!session || session->GetSessionType() != E_SESSION_COMMUNICATION) {
            continue;
        }
        std::string topic = ZarniLocalTopic::FillTemplate(topic_template, session->GetSessionIDHex());
        cache->PublishTopicLocked(topic, qos, static_cast<const uint8_t*>(data), length, false, nullptr);
    }
    return 0;
}

void ZarniSNDeviceClient::Report(const CachePtr& cache, int event, int code)
{
    IZarniLocalDeviceCallback* callback = callback_;
    if (!callback) {
        return;
    }
    ZarniLocalDeviceEvent report;
    report.event = event;
    report.code = code;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        report.gateway_id = cache->GetGatewayId();
        report.address = cache->GetAddress();
        report.port = cache->GetPort();
        if (ZarniMQTTSNSession* session = cache->GetCurrentSession()) {
            report.session_id = session->GetSessionIDHex();
        }
    }
    callback->OnInterfaceLocalDeviceEvent(report);
    if (event == IZarniLocalDeviceCallback::kEventDisconnected) {
        callback->OnInterfaceLocalAppDisconnect(cache.get(), code);
    }
}

void ZarniSNDeviceClient::ReportSessionState(const CachePtr& cache, int state)
{
    IZarniLocalDeviceCallback* callback = callback_;
    if (state == IZarniLocalDeviceCallback::kSessionHandshakeFailed) {
        std::lock_guard<std::mutex> guard(mutex_);
        cache->SetState(E_SN_GATEWAY_DISCONNECTED);
    }
    if (!callback) {
        return;
    }
    if (state == IZarniLocalDeviceCallback::kSessionOpened) {
        callback->OnInterfaceLocalAppSessionOpen(cache.get());
    } else if (state == IZarniLocalDeviceCallback::kSessionClosed) {
        callback->OnInterfaceLocalAppSessionClose(cache.get(), 0);
    }
}

// Keep-alive.

void ZarniSNDeviceClient::Retire(std::vector<CachePtr>& retired, size_t index, const char* why)
{
    CachePtr cache = live_[index];
    XLOG_INFO("%s remove %s gateway 0x%02X %s:%d", toString().c_str(), why, cache->GetGatewayId(),
              cache->GetAddress().c_str(), cache->GetPort());
    live_.erase(live_.begin() + static_cast<long>(index));
    retired.push_back(cache);
    retired_.push_back(cache);
    // The oldest retired connections go first, each once nothing holds it.
    for (auto it = retired_.begin(); it != retired_.end() && static_cast<int>(retired_.size()) > kMaxRetired;) {
        it = it->use_count() == 1 ? retired_.erase(it) : std::next(it);
    }
}

void ZarniSNDeviceClient::ClientLoop()
{
    std::vector<CachePtr> retired;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const int64_t now = NowMs();
        for (size_t i = 0; i < live_.size();) {
            ZarniSNGatewayCache& cache = *live_[i];
            if (cache.GetState() == E_SN_GATEWAY_DISCONNECTED) {
                Retire(retired, i, "disconnect");
                continue;
            }
            if (cache.GetState() == E_SN_GATEWAY_CONNECTED) {
                if (now - cache.last_pong_ms > dead_ms_) {
                    Retire(retired, i, "dead");
                    continue;
                }
                if (now - cache.last_ping_sent_ms >= ping_interval_ms_) {
                    std::vector<uint8_t> out;
                    MQTTSNCodec::SerializePingreq(ClientIdLocked(), out);
                    cache.SendLocked(out);
                    cache.last_ping_sent_ms = now;
                    XLOG_DEBUG("%s send PINGREQ to gateway 0x%X", toString().c_str(), cache.GetGatewayId());
                }
                cache.TopicSubRegCheckLocked(now);
            } else if (cache.GetState() == E_SN_GATEWAY_CONNECTING && now - cache.connect_started_ms > connect_timeout_ms_) {
                Retire(retired, i, "connect overtime");
                continue;
            }
            ++i;
        }
    }
    for (const CachePtr& cache : retired) {
        Report(cache, IZarniLocalDeviceCallback::kEventDisconnected, ZARNI_ERR_DISCONNECT_TIMEOUT);
    }
}

// Discovery.

void ZarniSNDeviceClient::OnRecvZarniPacket(int packet_type, unsigned char* payload, int payload_length,
                                            sockaddr_in* from, int)
{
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
    Identity identity;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        identity = identity_;
    }
    const std::vector<uint8_t> mac = MacBytes(identity.mac_hex);
    const std::string probe_mac = ZarniCore_Utils::GetMacHex(probe.mac.data(), static_cast<int>(probe.mac.size()));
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
        MQTTSNCodec::DeserializePubrec(data, length, msg_id);
        XLOG_DEBUG("%s got msg MQTTSN_PUBREC packet id : %d; packettype : 0x%02X", toString().c_str(), msg_id, msg_type);
        break;
    }
    case MQTTSN_PINGRESP:
        OnPingresp(cache);
        break;
    case MQTTSN_DISCONNECT: {
        std::lock_guard<std::mutex> guard(mutex_);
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
        if (cache->GetState() != E_SN_GATEWAY_CONNECTING) {
            return;
        }
        if (code != MQTTSN_RC_ACCEPTED) {
            cache->SetState(E_SN_GATEWAY_REFUSED);
        } else {
            cache->SetState(E_SN_GATEWAY_CONNECTED);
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
        if (suback && type == E_LOCAL_TOPIC_INFO_GET) {
            std::vector<uint8_t> out;
            MQTTSNCodec::SerializePingreq(ClientIdLocked(), out);
            cache->SendLocked(out);
            cache->last_ping_sent_ms = NowMs();
        }
    }
    if (IZarniLocalDeviceCallback* callback = callback_) {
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
    if (r.type == E_LOCAL_TOPIC_OTHER) {
        r.to_core = true;
        return true;
    }
    eLocalTopicType type = r.type;
    std::string id;
    if (ZarniLocalTopic::GetLocalTopicSessionIDFromTopicName(r.topic.c_str(), type, id) == 0 &&
        (type == E_LOCAL_TOPIC_DATAPOINT_SET || type == E_LOCAL_TOPIC_DATAPOINT_GET || type == E_LOCAL_TOPIC_TICKET_GET ||
         type == E_LOCAL_TOPIC_PROBE) &&
        !cache->IsEqualToSessionHex(id)) {
        r.to_core = true;
        return true;
    }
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
    if (r.raw.empty()) {
        XLOG_WARN("Topic %d payload is NULL", r.type);
        return false;
    }
    ZarniMQTTSNTopicDecrypt frame(cache->GetCurrentSession(), r.topic.c_str(), r.raw.data(),
                                  static_cast<int>(r.raw.size()), false, nullptr);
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

// Topic sets.

void ZarniSNDeviceClient::PrepareInfoTopicsLocked(ZarniSNGatewayCache& cache)
{
    const std::string id = ClientIdLocked();
    cache.RegisterTopicLocked(ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_INFO_GET_RESULT, id));
    cache.SubscribeTopicLocked(ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_INFO_GET, id), 1);
}

void ZarniSNDeviceClient::PrepareHandshakeTopicsLocked(ZarniSNGatewayCache& cache)
{
    const std::string id = ClientIdLocked();
    const eLocalTopicType registered[] = {E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT};
    const eLocalTopicType subscribed[] = {E_LOCAL_TOPIC_PAIRING_HANDSHAKE, E_LOCAL_TOPIC_DISCONNECT,
                                          E_LOCAL_TOPIC_SESSION_HANDSHAKE};
    const bool fixed = cache.GetProtocolVersion() >= 6;
    for (eLocalTopicType type : registered) {
        std::string name = ZarniLocalTopic::MakeTopic(type, id);
        if (fixed) {
            cache.RegisterFixedTopicLocked(name, static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(type)));
        } else {
            cache.RegisterTopicLocked(name);
        }
    }
    for (eLocalTopicType type : subscribed) {
        std::string name = ZarniLocalTopic::MakeTopic(type, id);
        if (fixed) {
            cache.SubscribeFixedTopicLocked(name, 1, static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(type)));
        } else {
            cache.SubscribeTopicLocked(name, 1);
        }
    }
}

void ZarniSNDeviceClient::PreparePairingTopicsLocked(ZarniSNGatewayCache& cache)
{
    ZarniMQTTSNSession* session = cache.GetCurrentSession();
    if (!session) {
        return;
    }
    const std::string id = session->GetSessionIDHex();
    std::string result = ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_PAIRING_RESULT, id);
    std::string request = ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_PAIRING, id);
    if (cache.GetProtocolVersion() >= 6) {
        cache.RegisterFixedTopicLocked(result, static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(E_LOCAL_TOPIC_PAIRING_RESULT)));
        cache.SubscribeFixedTopicLocked(request, 1, static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(E_LOCAL_TOPIC_PAIRING)));
    } else {
        cache.RegisterTopicLocked(result);
        cache.SubscribeTopicLocked(request, 1);
    }
}

void ZarniSNDeviceClient::PrepareSessionTopicsLocked(ZarniSNGatewayCache& cache, int device_base, int device_count,
                                                     int gateway_base, int gateway_count)
{
    ZarniMQTTSNSession* session = cache.GetCurrentSession();
    if (!session || session->GetSessionType() != E_SESSION_COMMUNICATION) {
        XLOG_WARN("Current session not communication session");
        return;
    }
    const std::string id = session->GetSessionIDHex();
    struct Entry {
        eLocalTopicType type;
        int offset;
        bool subscribed;
    };
    const Entry entries[] = {
        {E_LOCAL_TOPIC_RESET, 1, true},
        {E_LOCAL_TOPIC_DATAPOINT_SYNC, 2, false},
        {E_LOCAL_TOPIC_DATAPOINT_SET, 3, true},
        {E_LOCAL_TOPIC_DATAPOINT_GET, 4, true},
        {E_LOCAL_TOPIC_TICKET_GET, 5, true},
        {E_LOCAL_TOPIC_DATAPOINT_SET_RESULT, 7, false},
        {E_LOCAL_TOPIC_DATAPOINT_GET_RESULT, 8, false},
        {E_LOCAL_TOPIC_TICKET_GET_RESULT, 9, false},
        {E_LOCAL_TOPIC_PROBE, 10, true},
        {E_LOCAL_TOPIC_PROBE_RESULT, 11, false},
    };
    const bool fixed = cache.GetProtocolVersion() >= 6 && device_count >= 8 && device_base + 11 <= 0xFFFF;
    // Answer topics are registered before request topics are subscribed: an
    // app may send a request as soon as its topic is subscribed, and the
    // answer can only go out on a registered topic.
    std::vector<Entry> ordered;
    for (bool subscribed : {false, true}) {
        for (const Entry& entry : entries) {
            if (entry.subscribed == subscribed) {
                ordered.push_back(entry);
            }
        }
    }
    for (const Entry& entry : ordered) {
        if (!fixed && (entry.type == E_LOCAL_TOPIC_PROBE || entry.type == E_LOCAL_TOPIC_PROBE_RESULT)) {
            continue;
        }
        std::string name = ZarniLocalTopic::MakeTopic(entry.type, id);
        if (fixed) {
            auto topic_id = static_cast<uint16_t>(device_base + entry.offset);
            if (entry.subscribed) {
                cache.SubscribeFixedTopicLocked(name, 1, topic_id);
            } else {
                cache.RegisterFixedTopicLocked(name, topic_id);
            }
        } else if (entry.subscribed) {
            cache.SubscribeTopicLocked(name, 1);
        } else {
            cache.RegisterTopicLocked(name);
        }
    }
    if (gateway_count < 3 || gateway_base + 6 > 0xFFFF) {
        return;
    }
    for (size_t i = 0; i < sizeof kGatewayTopics / sizeof kGatewayTopics[0]; ++i) {
        std::string name = ZarniLocalTopic::FillTemplate(kGatewayTopics[i], id);
        auto topic_id = static_cast<uint16_t>(gateway_base + static_cast<int>(i));
        if (kGatewayTopicSubscribed[i]) {
            cache.SubscribeFixedTopicLocked(name, 1, topic_id);
        } else {
            cache.RegisterFixedTopicLocked(name, topic_id);
        }
    }
    cache.SetFixedTopics(true);
}

// Handlers, without the lock.

void ZarniSNDeviceClient::OnInfoGet(Received& r)
{
    IZarniLocalDeviceCallback* callback = callback_;
    const int cloud_id = callback ? callback->GetLocalDeviceCloudID() : -1;
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    uint16_t msg_id = reader.U16();
    if (reader.Failed()) {
        return;
    }
    int version = reader.Left() > 0 ? reader.Byte() : 0;
    if (version != 0 && version <= 5) {
        XLOG_WARN("PROTOCOL_VERSION ERROR!ver:%d", version);
        return;
    }
    std::vector<uint8_t> answer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (version >= 6) {
            r.cache->SetProtocolVersion(static_cast<uint8_t>(version));
        }
        if (cloud_id >= 0) {
            identity_.device_id = cloud_id;
        }
        PrepareHandshakeTopicsLocked(*r.cache);
        const std::vector<uint8_t> mac = MacBytes(identity_.mac_hex);
        const std::string client_id = ClientIdLocked();
        Put16(answer, msg_id);
        answer.push_back(16);
        answer.push_back(6);
        answer.push_back(static_cast<uint8_t>(mac.size()));
        PutBytes(answer, mac);
        answer.push_back(static_cast<uint8_t>(identity_.product_id.size()));
        answer.insert(answer.end(), identity_.product_id.begin(), identity_.product_id.end());
        answer.insert(answer.end(), {1, 0, 1, 0});
        answer.insert(answer.end(), {2, 0, 2, 0, 4});
        answer.insert(answer.end(), {3, 0, 1, 1});
        answer.push_back(4);
        Put16(answer, static_cast<uint16_t>(client_id.size() + 6));
        Put32(answer, static_cast<uint32_t>(identity_.device_id));
        answer.push_back(static_cast<uint8_t>(identity_.device_type));
        answer.push_back(static_cast<uint8_t>(client_id.size()));
        answer.insert(answer.end(), client_id.begin(), client_id.end());
        answer.insert(answer.end(), {5, 0, 4, gateway_mode_, slave_mark_});
        Put16(answer, static_cast<uint16_t>(ptp_port_.load()));
        answer.insert(answer.end(), {6, 0, 2, 0, 1});
    }
    Publish(r.cache, E_LOCAL_TOPIC_INFO_GET_RESULT, answer);
}

void ZarniSNDeviceClient::OnPairingHandshake(Received& r)
{
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    uint16_t msg_id = reader.U16();
    reader.U32();
    KeyOffer offer;
    ReadKeyOffer(reader, offer);
    uint8_t flags = reader.Byte();
    std::vector<uint8_t> ticket;
    if (flags & 0x01) {
        ticket = reader.Bytes(reader.Byte());
    }
    if (flags & 0x02) {
        reader.Skip(reader.Byte());
    }
    if (reader.Failed()) {
        XLOG_WARN("%s pairing handshake cut short, dropped", toString().c_str());
        return;
    }
    auto refuse = [&](uint8_t code) {
        std::vector<uint8_t> answer;
        Put16(answer, msg_id);
        answer.push_back(code);
        Publish(r.cache, E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, answer);
    };
    if (offer.p.size() != SimpleDHKey::kLegacy && offer.p.size() != SimpleDHKey::kStrong) {
        refuse(1);
        return;
    }
    if (offer.public_key.size() != offer.p.size()) {
        refuse(2);
        return;
    }
    if (flags & 0x01) {
        ZarniCore_DeviceTicket record;
        IZarniLocalDeviceCallback* callback = callback_;
        if (ticket.size() == sizeof record.ticket && callback) {
            std::copy(ticket.begin(), ticket.end(), record.ticket);
            record.result = 0;
            callback->OnLocalTicketEvent(E_DEVICE_TICKET_VERIFY, record);
        }
        if (record.result != 1) {
            refuse(3);
            return;
        }
    }
    auto session = std::make_unique<ZarniMQTTSNSession>(E_SESSION_PAIRING);
    int rc = session->InitSimpleDHKeyForPeer(offer.p.data(), static_cast<int>(offer.p.size()), offer.g,
                                            offer.public_key.data(), static_cast<int>(offer.public_key.size()),
                                            legacy_keys_);
    if (rc == SimpleDHKey::kBadModulus || rc == SimpleDHKey::kLegacyRefused || rc == SimpleDHKey::kBadGenerator) {
        refuse(1);
        return;
    }
    if (rc != 0) {
        refuse(2);
        return;
    }
    if (session->GetKeyForm() == SimpleDHKey::kLegacy) {
        XLOG_INFO("%s pairing handshake with the 4-byte key agreement", toString().c_str());
    }
    std::vector<uint8_t> answer;
    Put16(answer, msg_id);
    answer.push_back(0);
    answer.insert(answer.end(), session->GetSessionID(), session->GetSessionID() + ZarniMQTTSNSession::kIdLength);
    std::vector<uint8_t> own_public = session->GetSimpleDHPublicKey();
    Put16(answer, static_cast<uint16_t>(own_public.size()));
    PutBytes(answer, own_public);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        r.cache->OpenSessionLocked(std::move(session));
        PreparePairingTopicsLocked(*r.cache);
    }
    Publish(r.cache, E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, answer);
}

void ZarniSNDeviceClient::OnPairing(Received& r)
{
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    uint16_t msg_id = reader.U16();
    if (reader.Failed()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ZarniMQTTSNSession* session = r.cache->GetCurrentSession();
        if (!session || session->GetSessionType() != E_SESSION_PAIRING) {
            return;
        }
    }
    ZarniPairingInfo* info = nullptr;
    int rc = QueryNewPairingInfo(&info);
    std::vector<uint8_t> answer;
    Put16(answer, msg_id);
    if (rc != 0) {
        answer.push_back(rc == -1 ? 1 : 2);
    } else {
        Identity identity;
        ZarniPairingInfo copy = *info;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            identity = identity_;
        }
        answer.push_back(0);
        answer.push_back(static_cast<uint8_t>(identity.device_type));
        Put16(answer, static_cast<uint16_t>(identity.firmware_version));
        Put16(answer, copy.GetPairingID());
        unsigned short length = 0;
        const uint8_t* signature = copy.GetPairingSignature(length);
        Put16(answer, length);
        answer.insert(answer.end(), signature, signature + length);
    }
    Publish(r.cache, E_LOCAL_TOPIC_PAIRING_RESULT, answer);
    std::lock_guard<std::mutex> guard(mutex_);
    r.cache->CloseCurrentSessoin();
}

void ZarniSNDeviceClient::OnSessionHandshake(Received& r)
{
    // The plain frame: topic type, length, then the request.
    ZarniMQTTSNTopicDecrypt frame(nullptr, r.topic.c_str(), r.raw.data(), static_cast<int>(r.raw.size()), false, nullptr);
    WireReader reader(frame.Payload(), frame.PayloadLen());
    uint16_t msg_id = reader.U16();
    uint16_t pairing_id = reader.U16();
    uint32_t nonce = reader.U32();
    std::vector<uint8_t> block = reader.Bytes(reader.U16());
    if (reader.Failed()) {
        XLOG_WARN("%s session handshake cut short, dropped", toString().c_str());
        return;
    }
    int device_base = 0;
    int device_count = 0;
    int gateway_base = 0;
    int gateway_count = 0;
    uint8_t result = 0;
    while (reader.Left() >= 7) {
        uint8_t frame_type = reader.Byte();
        uint16_t item_length = reader.U16();
        if (item_length != 4 || (frame_type != 1 && frame_type != 2)) {
            result = 5;
            break;
        }
        int base = reader.U16();
        int count = reader.U16();
        if (frame_type == 1) {
            device_base = base;
            device_count = count;
        } else {
            gateway_base = base;
            gateway_count = count;
        }
    }
    auto refuse = [&]() {
        std::vector<uint8_t> answer;
        Put16(answer, msg_id);
        answer.push_back(1);
        Publish(r.cache, E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT, answer);
        ReportSessionState(r.cache, IZarniLocalDeviceCallback::kSessionHandshakeFailed);
    };
    ReportSessionState(r.cache, IZarniLocalDeviceCallback::kSessionHandshakeStarted);
    ZarniPairingInfo info(0, nullptr, 0);
    if (!FindPairingInfo(pairing_id, &info)) {
        XLOG_WARN("pairing id not exists!");
        refuse();
        return;
    }
    uint8_t signature_key[16];
    info.GetSignatureKey(signature_key);
    std::vector<uint8_t> plain(block.size());
    int written = 0;
    if (block.empty() || ZarniAES::AES128Decrypt(block.data(), static_cast<int>(block.size()), signature_key,
                                                 plain.data(), static_cast<int>(plain.size()), written) <= 0) {
        XLOG_WARN("ZarniSNGatewayCache Pairing verify failed");
        refuse();
        return;
    }
    WireReader inner(plain.data(), written);
    uint32_t inner_nonce = inner.U32();
    KeyOffer offer;
    ReadKeyOffer(inner, offer);
    if (inner.Failed() || inner_nonce != nonce) {
        XLOG_WARN("ZarniSNGatewayCache Pairing verify failed");
        refuse();
        return;
    }
    XLOG_INFO("ZarniSNGatewayCache Pairing verify success");
    auto session = std::make_unique<ZarniMQTTSNSession>(E_SESSION_COMMUNICATION);
    int rc = session->InitSimpleDHKeyForPeer(offer.p.data(), static_cast<int>(offer.p.size()), offer.g,
                                            offer.public_key.data(), static_cast<int>(offer.public_key.size()),
                                            legacy_keys_);
    if (rc != 0) {
        XLOG_WARN("%s session handshake key agreement refused (%d)", toString().c_str(), rc);
        refuse();
        return;
    }
    if (session->GetKeyForm() == SimpleDHKey::kLegacy) {
        XLOG_INFO("%s session handshake with the 4-byte key agreement", toString().c_str());
    }
    std::vector<uint8_t> answer;
    Put16(answer, msg_id);
    answer.push_back(result);
    answer.insert(answer.end(), session->GetSessionID(), session->GetSessionID() + ZarniMQTTSNSession::kIdLength);
    answer.push_back(1);
    std::vector<uint8_t> own_public = session->GetSimpleDHPublicKey();
    Put16(answer, static_cast<uint16_t>(own_public.size()));
    PutBytes(answer, own_public);
    Publish(r.cache, E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT, answer, true, signature_key);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        r.cache->OpenSessionLocked(std::move(session));
        PrepareSessionTopicsLocked(*r.cache, device_base, device_count, gateway_base, gateway_count);
    }
    ReportSessionState(r.cache, IZarniLocalDeviceCallback::kSessionOpened);
}

void ZarniSNDeviceClient::OnDataPointSet(Received& r)
{
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    uint32_t msg_id = reader.U32();
    uint16_t sequence = reader.U16();
    if (reader.Failed() || reader.Left() < 1) {
        return;
    }
    IZarniLocalDeviceCallback* callback = callback_;
    int rc = callback ? callback->OnLocalDataPointSet(reader.Position(), reader.Left()) : ZARNI_ERR_NOT_HANDLED;
    std::vector<uint8_t> answer;
    Put32(answer, msg_id);
    Put16(answer, sequence);
    answer.push_back(rc == 0 ? 0 : 4);
    Publish(r.cache, E_LOCAL_TOPIC_DATAPOINT_SET_RESULT, answer);
}

void ZarniSNDeviceClient::OnDataPointGet(Received& r, bool probe)
{
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    uint32_t msg_id = reader.U32();
    uint16_t sequence = reader.U16();
    std::vector<int> indexes;
    if (probe) {
        reader.Byte();
        int count = reader.Byte();
        for (int i = 0; i < count && !reader.Failed(); ++i) {
            indexes.push_back(reader.Byte());
        }
    }
    if (reader.Failed()) {
        return;
    }
    std::vector<unsigned char> points;
    IZarniLocalDeviceCallback* callback = callback_;
    if (callback) {
        callback->OnLocalDataPointGet(indexes, points);
    }
    std::vector<uint8_t> answer;
    Put32(answer, msg_id);
    Put16(answer, sequence);
    answer.push_back(0);
    answer.push_back(0x60);
    answer.insert(answer.end(), points.begin(), points.end());
    Publish(r.cache, probe ? E_LOCAL_TOPIC_PROBE_RESULT : E_LOCAL_TOPIC_DATAPOINT_GET_RESULT, answer);
}

void ZarniSNDeviceClient::OnTicketGet(Received& r)
{
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    uint16_t sequence = reader.U16();
    if (reader.Failed()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!r.cache->GetCurrentSession()) {
            XLOG_WARN("%s OnRecvTopicDeviceTicketGet no current session.", toString().c_str());
            return;
        }
    }
    ZarniCore_DeviceTicket record;
    IZarniLocalDeviceCallback* callback = callback_;
    if (callback) {
        callback->OnLocalTicketEvent(E_DEVICE_TICKET_NEW, record);
    }
    std::vector<uint8_t> answer;
    Put16(answer, sequence);
    answer.push_back(0);
    if (record.Value() != 0) {
        answer.push_back(sizeof record.ticket);
        answer.insert(answer.end(), record.ticket, record.ticket + sizeof record.ticket);
    } else {
        answer.push_back(0);
    }
    Publish(r.cache, E_LOCAL_TOPIC_TICKET_GET_RESULT, answer);
}
