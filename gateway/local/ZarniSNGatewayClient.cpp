#include "ZarniSNGatewayClient.h"

#include <arpa/inet.h>

#include <functional>

#include "MQTTSNCodec.h"
#include "PTPManager.h"
#include "WireReader.h"
#include "WireWriter.h"
#include "XLog.h"
#include "XUdpServer.h"
#include "ZarniAES.h"
#include "ZarniCore_Utils.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniRandom.h"
#include "ZarniResult.h"

namespace {

constexpr auto Put16 = WireWriter::Put16;
constexpr auto Put32 = WireWriter::Put32;
constexpr auto PutKey = WireWriter::PutKeyOffer;

int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }




uint16_t Fixed(eLocalTopicType type) { return static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(type)); }

} // namespace

struct ZarniSNGatewayClient::After {
    std::vector<std::function<void(IZarniSNGatewayClientCallback&)>> calls;
    std::function<void()> plugin_call;
    void Add(std::function<void(IZarniSNGatewayClientCallback&)> call) { calls.push_back(std::move(call)); }
    void Run(IZarniSNGatewayClientCallback* callback)
    {
        if (plugin_call) {
            plugin_call();
        }
        if (!callback) {
            return;
        }
        for (auto& call : calls) {
            call(*callback);
        }
    }
};

ZarniSNGatewayClient::ZarniSNGatewayClient(XUdpServer* server)
    : ZarniMQTTSNClient(E_ZARNI_MQTTSN_CLIENT_GATEWAY, server, "qhb-sngateway"),
      gateway_id_(static_cast<uint8_t>(ZarniRandom::GetRandom(1, 255)))
{
}

ZarniSNGatewayClient::~ZarniSNGatewayClient()
{
    DetachFromServer();
    StopSNClient();
    if (PTPManager* ptp = ptp_.load()) {
        ptp->SetPTPOAppNotifyCallback(nullptr);
    }
}

std::string ZarniSNGatewayClient::toString() const
{
    return ZarniCore_Utils::string_format("ZarniSNGatewayClient %d", gateway_id_);
}

void ZarniSNGatewayClient::StartAppAdvertise() { advertising_ = true; }

void ZarniSNGatewayClient::StopAppAdvertise() { advertising_ = false; }

void ZarniSNGatewayClient::SetGatewayPID(const char* product_id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    wanted_pid_ = product_id ? product_id : "";
}

void ZarniSNGatewayClient::SetPTPmanager(void* manager)
{
    auto* ptp = static_cast<PTPManager*>(manager);
    ptp_ = ptp;
    if (ptp) {
        ptp->SetPTPOAppNotifyCallback(this);
    }
}

int ZarniSNGatewayClient::GetClientCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(clients_.size());
}

bool ZarniSNGatewayClient::HasClient(const std::string& client_id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return FindByClientIdLocked(client_id) != nullptr;
}

ZarniSNGatewayClient::CachePtr ZarniSNGatewayClient::FindByClientIdLocked(const std::string& client_id)
{
    for (const CachePtr& cache : clients_) {
        if (cache->GetClientID() == client_id) {
            return cache;
        }
    }
    return nullptr;
}

ZarniSNGatewayClient::CachePtr ZarniSNGatewayClient::FindBySocketLocked(const sockaddr_in& from)
{
    for (const CachePtr& cache : clients_) {
        if (cache->IsFrom(from)) {
            return cache;
        }
    }
    return nullptr;
}

uint16_t ZarniSNGatewayClient::GenTopicIdLocked()
{
    topic_id_counter_ = topic_id_counter_ >= kDeviceTopicBase - 1 ? 1 : static_cast<uint16_t>(topic_id_counter_ + 1);
    return topic_id_counter_;
}

uint16_t ZarniSNGatewayClient::GenPacketIdLocked()
{
    packet_id_counter_ = packet_id_counter_ >= 65534 ? 1 : static_cast<uint16_t>(packet_id_counter_ + 1);
    return packet_id_counter_;
}

int ZarniSNGatewayClient::SendLocked(const ZarniSNClientCache& cache, const std::vector<uint8_t>& datagram)
{
    int rc = SendBuffer(datagram.data(), static_cast<int>(datagram.size()), &cache.GetSockAddr(), sizeof(sockaddr_in));
    if (rc < 0) {
        XLOG_WARN("SubscribeTopic %s send buffer to %s:%d error %d", cache.GetClientID().c_str(),
                  cache.GetAddress().c_str(), cache.GetPort(), rc);
        return ZARNI_ERR_SEND_FAILED;
    }
    return rc;
}

int ZarniSNGatewayClient::PublishLocked(ZarniSNClientCache& cache, eLocalTopicType type, const std::string& id,
                                        const std::vector<uint8_t>& data, const uint8_t* key)
{
    const std::string name = ZarniLocalTopic::MakeTopic(type, id);
    bool fixed = false;
    uint16_t topic_id = cache.SubscribedId(name, &fixed);
    if (topic_id == 0) {
        return ZARNI_ERR_TOPIC_NOT_SUBSCRIBED;
    }
    ZarniMQTTSNTopicEncrypt frame(cache.GetCurrentSession(), name.c_str(), data.data(), static_cast<int>(data.size()),
                                  key != nullptr, key);
    if (frame.PayloadLen() == 0) {
        return ZARNI_ERR_ENCODE_FAILED;
    }
    MQTTSNPublish publish;
    publish.flags.qos = 1;
    publish.flags.topic_id_type = fixed ? MQTTSN_TOPIC_PREDEFINED : MQTTSN_TOPIC_NORMAL;
    publish.topic_id = topic_id;
    publish.msg_id = GenPacketIdLocked();
    publish.data.assign(frame.Payload(), frame.Payload() + frame.PayloadLen());
    std::vector<uint8_t> out;
    if (MQTTSNCodec::SerializePublish(publish, out) < 0) {
        return ZARNI_ERR_ENCODE_FAILED;
    }
    int rc = SendLocked(cache, out);
    return rc < 0 ? rc : publish.msg_id;
}

// Local operations.

int ZarniSNGatewayClient::Lookup(const std::string& client_id, CachePtr& cache)
{
    if (!IsUDPValid()) {
        return ZARNI_ERR_SEND_FAILED;
    }
    cache = FindByClientIdLocked(client_id);
    if (!cache) {
        XLOG_WARN("%s can not find device %s", toString().c_str(), client_id.c_str());
        return ZARNI_ERR_NO_LOCAL_APP;
    }
    return 0;
}

int ZarniSNGatewayClient::LocalGetDeviceInfo(const std::string& client_id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    CachePtr cache;
    int rc = Lookup(client_id, cache);
    if (rc != 0) {
        return rc;
    }
    std::vector<uint8_t> request;
    Put16(request, GenPacketIdLocked());
    request.push_back(6);
    rc = PublishLocked(*cache, E_LOCAL_TOPIC_INFO_GET, client_id, request);
    if (rc >= 0) {
        // A version-6 device sets up its handshake topics with ids agreed in
        // advance as soon as it reads this request.
        cache->SetProtocolVersion(6);
        MapHandshakeTopicsLocked(*cache);
    }
    return rc < 0 ? rc : 0;
}

void ZarniSNGatewayClient::MapHandshakeTopicsLocked(ZarniSNClientCache& cache)
{
    const std::string& id = cache.GetClientID();
    for (eLocalTopicType type : {E_LOCAL_TOPIC_PAIRING_HANDSHAKE, E_LOCAL_TOPIC_SESSION_HANDSHAKE, E_LOCAL_TOPIC_DISCONNECT}) {
        cache.AddSubscribed(ZarniLocalTopic::MakeTopic(type, id), Fixed(type), true);
    }
    for (eLocalTopicType type : {E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT}) {
        cache.AddRegistered(ZarniLocalTopic::MakeTopic(type, id), Fixed(type));
    }
}

int ZarniSNGatewayClient::LocalPair(const std::string& client_id)
{
    std::vector<uint8_t> request;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        CachePtr cache;
        int rc = Lookup(client_id, cache);
        if (rc != 0) {
            return rc == ZARNI_ERR_NO_LOCAL_APP ? ZARNI_ERR_NO_PAIRING_DEVICE : rc;
        }
        if (cache->SubscribedId(ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_PAIRING_HANDSHAKE, client_id)) == 0) {
            XLOG_WARN("%s can not find subscribed pairing topic %s", toString().c_str(), client_id.c_str());
            return ZARNI_ERR_TOPIC_NOT_SUBSCRIBED;
        }
        if (cache->GetCurrentSession()) {
            XLOG_WARN("%s can not pair device for session exists.", toString().c_str());
            return ZARNI_ERR_SESSION_EXISTS;
        }
        auto session = std::make_unique<ZarniMQTTSNSession>(E_SESSION_PAIRING);
        if (session->InitSimpleDHKey(SimpleDHKey::kStrong) != 0) {
            return ZARNI_ERR_ENCODE_FAILED;
        }
        Put16(request, GenPacketIdLocked());
        Put32(request, ZarniCore_Utils::GetNowTicks());
        PutKey(request, *session);
        request.push_back(0);
        cache->OpenSession(std::move(session));
        rc = PublishLocked(*cache, E_LOCAL_TOPIC_PAIRING_HANDSHAKE, client_id, request);
        if (rc < 0) {
            cache->CloseCurrentSession();
            return rc;
        }
    }
    if (IZarniSNGatewayClientCallback* callback = callback_) {
        callback->OnSNPairingEvent(IZarniSNGatewayClientCallback::kPairingStarted, client_id, nullptr);
    }
    return 0;
}

int ZarniSNGatewayClient::LocalOpenSession(const std::string& client_id, const ZarniPairingInfo& info)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        CachePtr cache;
        int rc = Lookup(client_id, cache);
        if (rc != 0) {
            return rc;
        }
        if (cache->GetCurrentSession()) {
            XLOG_WARN("%s can not open device session for session already exists.", toString().c_str());
            return ZARNI_ERR_SESSION_EXISTS;
        }
        auto session = std::make_unique<ZarniMQTTSNSession>(E_SESSION_COMMUNICATION);
        if (session->InitSimpleDHKey(SimpleDHKey::kStrong) != 0) {
            return ZARNI_ERR_ENCODE_FAILED;
        }
        uint32_t nonce = ZarniRandom::GetRandomUINT32();
        std::vector<uint8_t> block;
        Put32(block, nonce);
        PutKey(block, *session);
        uint8_t key[16];
        info.GetSignatureKey(key);
        std::vector<uint8_t> sealed(static_cast<size_t>(ZarniAES::AES128GetEncryptBufLen(static_cast<int>(block.size()))));
        int written = 0;
        if (ZarniAES::AES128Encrypt(block.data(), static_cast<int>(block.size()), key, sealed.data(),
                                    static_cast<int>(sealed.size()), written) <= 0) {
            return ZARNI_ERR_ENCODE_FAILED;
        }
        XLOG_DEBUG("OpenSession signature pairing: %d:%s", info.GetPairingID(), info.GetPairingSignatureHex().c_str());
        std::vector<uint8_t> request;
        Put16(request, GenPacketIdLocked());
        Put16(request, info.GetPairingID());
        Put32(request, nonce);
        Put16(request, static_cast<uint16_t>(written));
        request.insert(request.end(), sealed.begin(), sealed.begin() + written);
        request.insert(request.end(), {1, 0, 4});
        Put16(request, kDeviceTopicBase);
        Put16(request, kDeviceTopicCount);
        request.insert(request.end(), {2, 0, 4});
        Put16(request, kGatewayTopicBase);
        Put16(request, kGatewayTopicCount);
        cache->SetClientPairingInfo(info);
        cache->OpenSession(std::move(session));
        rc = PublishLocked(*cache, E_LOCAL_TOPIC_SESSION_HANDSHAKE, client_id, request);
        if (rc < 0) {
            cache->CloseCurrentSession();
            return rc;
        }
    }
    if (IZarniSNGatewayClientCallback* callback = callback_) {
        callback->OnSNSessionState(IZarniSNGatewayClientCallback::kSessionHandshakeStarted, client_id, "");
    }
    return 0;
}

int ZarniSNGatewayClient::LocalDeviceDisconnect(const std::string& client_id, uint8_t reason)
{
    std::lock_guard<std::mutex> guard(mutex_);
    CachePtr cache;
    int rc = Lookup(client_id, cache);
    if (rc != 0) {
        return rc;
    }
    rc = PublishLocked(*cache, E_LOCAL_TOPIC_DISCONNECT, client_id, {reason});
    return rc < 0 ? rc : 0;
}

int ZarniSNGatewayClient::LocalGetTicket(const std::string& client_id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    CachePtr cache;
    int rc = Lookup(client_id, cache);
    if (rc != 0) {
        return rc;
    }
    ZarniMQTTSNSession* session = cache->GetCurrentSession();
    if (!session || session->GetSessionType() != E_SESSION_COMMUNICATION) {
        XLOG_WARN("%s session not match %s", toString().c_str(), client_id.c_str());
        return ZARNI_ERR_NO_SESSION;
    }
    std::vector<uint8_t> request;
    Put16(request, GenPacketIdLocked());
    rc = PublishLocked(*cache, E_LOCAL_TOPIC_TICKET_GET, session->GetSessionIDHex(), request);
    return rc < 0 ? rc : 0;
}

int ZarniSNGatewayClient::CallPTPOSwitch(const std::string& client_id, const std::string& product_id,
                                         const std::string& mac_text, const std::string& ip, int port)
{
    PTPManager* ptp = ptp_;
    if (!ptp) {
        XLOG_WARN("CALL PTPO switch fail!");
        return ZARNI_ERR_PTP_NOT_READY;
    }
    XLOG_INFO("CALL PTPO switch:%s", client_id.c_str());
    return ptp->SwitchPTPO(client_id, product_id, mac_text, ip, port);
}

void ZarniSNGatewayClient::OnPTPONotifyRemove(const std::string&, const std::string&)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const CachePtr& cache : clients_) {
            if (cache->IsMasterGateWay()) {
                cache->PTPOSwitchNote(false);
            }
        }
    }
    StartAppAdvertise();
}

void ZarniSNGatewayClient::OnPTPONotifyOptResult(const std::string& owner_client, const std::string&,
                                                 const std::string&, int code)
{
    XLOG_INFO("PTPONotifyOptResult retcode:%d", code);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (CachePtr cache = FindByClientIdLocked(owner_client)) {
            cache->PTPOSwitchNote(code == 1);
        }
    }
    if (code != 1) {
        StartAppAdvertise();
    }
}

// Loop.

void ZarniSNGatewayClient::OnSNClientStopped()
{
    std::lock_guard<std::mutex> guard(mutex_);
    clients_.clear();
}

void ZarniSNGatewayClient::ClientLoop()
{
    std::vector<std::string> dead;
    bool master_lost = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const int64_t now = NowMs();
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->IsDead(now)) {
                XLOG_INFO("%s client_id_ %s dead overtime", toString().c_str(), (*it)->GetClientID().c_str());
                master_lost = master_lost || (*it)->IsMasterGateWay();
                dead.push_back((*it)->GetClientID());
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (master_lost) {
        XLOG_INFO("Advertise again!search MASTER!");
        StartAppAdvertise();
    }
    if (IZarniSNGatewayClientCallback* callback = callback_) {
        for (const std::string& id : dead) {
            callback->OnSNDeviceEvent(IZarniSNGatewayClientCallback::kDeviceAlive, id, ZARNI_ERR_DISCONNECT_TIMEOUT);
        }
    }
    if (advertising_ && ++advertise_counter_ >= kAdvertiseEvery) {
        advertise_counter_ = 0;
        Advertise();
    }
}

void ZarniSNGatewayClient::Advertise()
{
    std::vector<uint8_t> out;
    if (detected_mode_ == 6) {
        ZarniDiscoveryPacket::DeviceDetected probe;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            probe.packet_id = GenPacketIdLocked();
            probe.product_id = wanted_pid_;
        }
        probe.frame_type = 2;
        probe.reserved = static_cast<uint16_t>(probe.product_id.size() + 4);
        out = ZarniDiscoveryPacket::SerializeDeviceDetected(probe);
        XLOG_DEBUG("Slaver Mode Broadcast ADVERTISE...v6");
        if (BroadcastBuffer(out.data(), static_cast<int>(out.size()), master_port_) < 0) {
            XLOG_WARN("ZarniSNGatewayClient %d Broadcast ADVERTISE(v6) failed! buf len:%d", gateway_id_,
                      static_cast<int>(out.size()));
        }
        return;
    }
    int rc = MQTTSNCodec::SerializeAdvertise({gateway_id_, kAdvertiseDuration}, out);
    if (rc < 0) {
        XLOG_WARN("ZarniSNGatewayClient %d MQTTSNSerialize_advertise failed %d", gateway_id_, rc);
        return;
    }
    XLOG_DEBUG("Slaver Mode Broadcast ADVERTISE...v5");
    rc = BroadcastBuffer(out.data(), static_cast<int>(out.size()), master_port_);
    if (rc < 0) {
        XLOG_WARN("ZarniSNGatewayClient %d Broadcast ADVERTISE(v5) failed %d", gateway_id_, rc);
    }
}

// Receiving.

void ZarniSNGatewayClient::OnRecvZarniPacket(int packet_type, unsigned char* payload, int payload_length,
                                             sockaddr_in* from, int)
{
    if (packet_type != ZarniDiscoveryPacket::kDeviceResponse) {
        XLOG_DEBUG("%s discovery packet %d only logged", toString().c_str(), packet_type);
        return;
    }
    ZarniDiscoveryPacket::DeviceResponse response;
    if (ZarniDiscoveryPacket::ParseDeviceResponse(payload, payload_length, response) != 0) {
        return;
    }
    const std::string mac = ZarniCore_Utils::GetMacHex(response.mac.data(), static_cast<int>(response.mac.size()));
    if (response.protocol_version != ZarniDiscoveryPacket::kProtocolVersion) {
        XLOG_WARN("DEVICE RESPONSE ProtocolVer error!%d", response.protocol_version);
        return;
    }
    if (response.frame_type != 1) {
        XLOG_WARN("DEVICE RESPONSE NotifyFrameType error!%d", response.frame_type);
        return;
    }
    ZarniDiscoveryPacket::ConnectRequest request;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (response.product_id != wanted_pid_) {
            XLOG_DEBUG("FrameType 1 DEVICE RESPONSE not accord!pid:%s,mac:%s", response.product_id.c_str(), mac.c_str());
            return;
        }
        request.packet_id = GenPacketIdLocked();
    }
    XLOG_INFO("DEVICE RESPONSE ok!pid:%s,mac:%s", response.product_id.c_str(), mac.c_str());
    request.port = GetUdpServer() ? GetUdpServer()->GetBoundPort() : 3883;
    request.gateway_id = gateway_id_;
    std::vector<uint8_t> out = ZarniDiscoveryPacket::SerializeConnectRequest(request);
    SendBuffer(out.data(), static_cast<int>(out.size()), from, sizeof *from);
}

void ZarniSNGatewayClient::OnRecvPacket(int msg_type, unsigned char* data, int length, sockaddr_in* from, int)
{
    switch (msg_type) {
    case MQTTSN_CONNECT:
        OnConnect(data, length, *from);
        break;
    case MQTTSN_PINGREQ:
        OnPingreq(data, length, *from);
        break;
    case MQTTSN_SUBSCRIBE:
        OnSubscribe(data, length, *from, true);
        break;
    case MQTTSN_REGISTER:
        OnSubscribe(data, length, *from, false);
        break;
    case MQTTSN_PUBLISH:
        OnPublish(data, length, *from);
        break;
    default:
        XLOG_DEBUG("%s recv packet_type %d from %s:%d", toString().c_str(), msg_type, AddressText(from).c_str(),
                   ntohs(from->sin_port));
        break;
    }
}

void ZarniSNGatewayClient::OnConnect(const uint8_t* data, int length, const sockaddr_in& from)
{
    MQTTSNConnect connect;
    int rc = MQTTSNCodec::DeserializeConnect(data, length, connect);
    if (rc != 0) {
        XLOG_WARN("ZarniSNGatewayClient %d deserialize CONNECT failed %d", gateway_id_, rc);
        return;
    }
    std::vector<uint8_t> out;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // One connection per address and port: a new CONNECT replaces the
        // old one.
        CachePtr old = FindBySocketLocked(from);
        if (old) {
            clients_.erase(std::find(clients_.begin(), clients_.end(), old));
        }
        uint8_t code = MQTTSN_RC_ACCEPTED;
        if (static_cast<int>(clients_.size()) >= kMaxClients) {
            code = MQTTSN_RC_CONGESTION;
        } else {
            clients_.push_back(std::make_shared<ZarniSNClientCache>(connect.client_id, from, connect.duration, NowMs()));
        }
        MQTTSNCodec::SerializeConnack(code, out);
        SendBuffer(out.data(), static_cast<int>(out.size()), &from, sizeof from);
        XLOG_DEBUG("ZarniSNGatewayClient %d send CONNACK", gateway_id_);
        if (code != MQTTSN_RC_ACCEPTED) {
            return;
        }
    }
    if (IZarniSNGatewayClientCallback* callback = callback_) {
        callback->OnSNDeviceEvent(IZarniSNGatewayClientCallback::kDeviceConnected, connect.client_id, 0);
    }
}

void ZarniSNGatewayClient::OnPingreq(const uint8_t* data, int length, const sockaddr_in& from)
{
    std::string client_id;
    int rc = MQTTSNCodec::DeserializePingreq(data, length, client_id);
    if (rc != 0) {
        XLOG_WARN("ZarniSNGatewayClient %d deserialize PINGREQ failed %d", gateway_id_, rc);
        return;
    }
    std::function<void()> switch_call;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        CachePtr cache = client_id.empty() ? FindBySocketLocked(from) : FindByClientIdLocked(client_id);
        if (!cache) {
            XLOG_WARN("%s Recv PINGREQ by client_id_ %s but no client found.", toString().c_str(), client_id.c_str());
            return;
        }
        cache->Alive(NowMs());
        std::vector<uint8_t> out;
        MQTTSNCodec::SerializePingresp(out);
        SendLocked(*cache, out);
        client_id = cache->GetClientID();
        if (cache->IsMasterGateWay() && !cache->IsPTPOSwitched()) {
            std::string mac = ZarniCore_Utils::GetBufHex(cache->GetClientMAC().data(),
                                                         static_cast<int>(cache->GetClientMAC().size()), true, false);
            switch_call = [this, id = client_id, pid = cache->GetClientProductID(), mac, ip = cache->GetAddress(),
                           port = cache->GetPTPBrokerPort()] { CallPTPOSwitch(id, pid, mac, ip, port); };
        }
    }
    if (switch_call) {
        switch_call();
    }
    if (IZarniSNGatewayClientCallback* callback = callback_) {
        callback->OnSNDeviceEvent(IZarniSNGatewayClientCallback::kDeviceAlive, client_id, 0);
    }
}

void ZarniSNGatewayClient::OnSubscribe(const uint8_t* data, int length, const sockaddr_in& from, bool subscribe)
{
    MQTTSNSubscribe request;
    MQTTSNRegister reg;
    int rc = subscribe ? MQTTSNCodec::DeserializeSubscribe(data, length, request)
                       : MQTTSNCodec::DeserializeRegister(data, length, reg);
    if (rc != 0) {
        XLOG_WARN("ZarniSNGatewayClient %d deserialize %s failed %d", gateway_id_, subscribe ? "SUBSCRIBE" : "REGISTER",
                  rc);
        return;
    }
    bool ask_info = false;
    std::string client_id;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        CachePtr cache = FindBySocketLocked(from);
        if (!cache) {
            XLOG_WARN("%s can not find SUBSCRIBE client %s", toString().c_str(), AddressText(&from).c_str());
            return;
        }
        std::vector<uint8_t> out;
        if (!subscribe) {
            uint16_t topic_id = cache->AddRegistered(reg.topic_name, GenTopicIdLocked());
            XLOG_DEBUG("app REGISTER topic %s，shortid: %d", reg.topic_name.c_str(), topic_id);
            MQTTSNCodec::SerializeRegack(
                {topic_id, reg.msg_id,
                 static_cast<uint8_t>(topic_id ? MQTTSN_RC_ACCEPTED : MQTTSN_RC_CONGESTION)},
                out);
            SendLocked(*cache, out);
            return;
        }
        // Only topic names are taken.
        uint16_t topic_id = 0;
        if (request.flags.topic_id_type == MQTTSN_TOPIC_NORMAL) {
            topic_id = cache->AddSubscribed(request.topic_name, GenTopicIdLocked(), false);
        }
        if (topic_id == 0) {
            XLOG_WARN("%s get topic %s short id failed", toString().c_str(), request.topic_name.c_str());
        }
        MQTTSNSuback suback;
        suback.flags.qos = request.flags.qos;
        suback.topic_id = topic_id;
        suback.msg_id = request.msg_id;
        suback.return_code = topic_id ? MQTTSN_RC_ACCEPTED : MQTTSN_RC_INVALID_TOPIC_ID;
        MQTTSNCodec::SerializeSuback(suback, out);
        SendLocked(*cache, out);
        if (topic_id && ZarniLocalTopic::GetLocalTopicTypeByTopicName(request.topic_name.c_str()) == E_LOCAL_TOPIC_INFO_GET) {
            cache->AddSubscribed(ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_DISCONNECT, cache->GetClientID()),
                                 Fixed(E_LOCAL_TOPIC_DISCONNECT), true);
            ask_info = true;
            client_id = cache->GetClientID();
        }
    }
    if (ask_info) {
        XLOG_DEBUG("OnTopicSubscribe GetDeviceInfo");
        LocalGetDeviceInfo(client_id);
    }
}

void ZarniSNGatewayClient::OnPublish(const uint8_t* data, int length, const sockaddr_in& from)
{
    MQTTSNPublish publish;
    if (MQTTSNCodec::DeserializePublish(data, length, publish) != 0) {
        return;
    }
    After after;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        CachePtr cache = FindBySocketLocked(from);
        if (publish.flags.qos == 1) {
            std::vector<uint8_t> out;
            MQTTSNCodec::SerializePuback({publish.topic_id, publish.msg_id, MQTTSN_RC_ACCEPTED}, out);
            SendBuffer(out.data(), static_cast<int>(out.size()), &from, sizeof from);
        }
        const std::string name = cache ? cache->RegisteredName(publish.topic_id) : std::string();
        if (name.empty()) {
            XLOG_WARN("topic_id 0x%X not found.", publish.topic_id);
            return;
        }
        const eLocalTopicType type = ZarniLocalTopic::GetLocalTopicTypeByTopicName(name.c_str());
        uint8_t key[16];
        const uint8_t* given = nullptr;
        if (type == E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT) {
            if (!cache->GetPairingInfo()) {
                XLOG_WARN("Got DEVICE SESSION HANDSHAKE RESULT TOPIC, but no pairing info set.");
                return;
            }
            cache->GetPairingInfo()->GetSignatureKey(key);
            given = key;
        }
        ZarniMQTTSNTopicDecrypt frame(cache->GetCurrentSession(), name.c_str(), publish.data.data(),
                                      static_cast<int>(publish.data.size()), given != nullptr, given);
        if (frame.PayloadLen() == 0 && type == E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT) {
            // A refused handshake answers in plain.
            ZarniMQTTSNTopicDecrypt plain(nullptr, name.c_str(), publish.data.data(),
                                          static_cast<int>(publish.data.size()), false, nullptr);
            WireReader reader(plain.Payload(), plain.PayloadLen());
            OnSessionHandshakeResult(*cache, reader, after);
        } else {
            WireReader reader(frame.Payload(), frame.PayloadLen());
            // By the topic's type: a payload cannot claim another topic's
            // handling.
            switch (type) {
            case E_LOCAL_TOPIC_INFO_GET_RESULT:
                OnDeviceInfo(*cache, reader, after);
                break;
            case E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT:
                OnPairingHandshakeResult(*cache, reader, after);
                break;
            case E_LOCAL_TOPIC_PAIRING_RESULT:
                OnPairingResult(*cache, reader, after);
                break;
            case E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT:
                OnSessionHandshakeResult(*cache, reader, after);
                break;
            case E_LOCAL_TOPIC_TICKET_GET_RESULT:
                OnTicketResult(*cache, reader, after);
                break;
            case E_LOCAL_TOPIC_DATAPOINT_SYNC:
            case E_LOCAL_TOPIC_DATAPOINT_SET_RESULT:
            case E_LOCAL_TOPIC_DATAPOINT_GET_RESULT:
            case E_LOCAL_TOPIC_PROBE_RESULT:
                break;
            default:
                XLOG_WARN("Unsupported payload type %d", frame.GetPayloadType());
                break;
            }
        }
    }
    after.Run(callback_);
}

void ZarniSNGatewayClient::OnDeviceInfo(ZarniSNClientCache& cache, WireReader& reader, After& after)
{
    reader.U16();
    reader.Byte();
    uint8_t version = reader.Byte();
    std::vector<uint8_t> mac = reader.Bytes(reader.Byte());
    std::string product_id = reader.Text(reader.Byte());
    if (reader.Failed()) {
        return;
    }
    while (reader.Left() >= 3) {
        uint8_t tag = reader.Byte();
        int item_length = reader.U16() & 0xFF;
        if (tag == 5 && item_length == 4) {
            uint8_t mode = reader.Byte();
            uint8_t slave_mark = reader.Byte();
            uint16_t port = reader.U16();
            cache.SetGatewayMode(mode, slave_mark, port);
            XLOG_INFO("Extended Gateway mode Info value:%d", cache.GetGatewayModeValue());
        } else if (!reader.Skip(item_length)) {
            break;
        }
    }
    cache.SetProtocolVersion(version);
    cache.SetClientMAC(mac);
    cache.SetClientProductID(product_id);
    const std::string client_id = cache.GetClientID();
    if (cache.IsMasterGateWay()) {
        advertising_ = false;
        if (!cache.IsPTPOSwitched()) {
            std::string mac_text = ZarniCore_Utils::GetBufHex(mac.data(), static_cast<int>(mac.size()), true, false);
            after.plugin_call = [this, client_id, product_id, mac_text, ip = cache.GetAddress(),
                                 port = cache.GetPTPBrokerPort()] { CallPTPOSwitch(client_id, product_id, mac_text, ip, port); };
        }
    } else {
        PublishLocked(cache, E_LOCAL_TOPIC_DISCONNECT, client_id, {1});
    }
    after.Add([client_id](IZarniSNGatewayClientCallback& callback) {
        callback.OnSNDeviceEvent(IZarniSNGatewayClientCallback::kDeviceInfo, client_id, 0);
    });
}

void ZarniSNGatewayClient::OnPairingHandshakeResult(ZarniSNClientCache& cache, WireReader& reader, After& after)
{
    ZarniMQTTSNSession* session = cache.GetCurrentSession();
    if (!session || session->GetSessionType() != E_SESSION_PAIRING) {
        XLOG_WARN("Recv Pairing result but no session exists.");
        return;
    }
    reader.U16();
    uint8_t result = reader.Byte();
    const std::string client_id = cache.GetClientID();
    if (result != 0 || reader.Failed()) {
        cache.CloseCurrentSession();
        after.Add([client_id](IZarniSNGatewayClientCallback& callback) {
            callback.OnSNPairingEvent(IZarniSNGatewayClientCallback::kPairingRefused, client_id, nullptr);
        });
        return;
    }
    std::vector<uint8_t> id = reader.Bytes(ZarniMQTTSNSession::kIdLength);
    std::vector<uint8_t> peer = reader.Bytes(reader.U16());
    if (reader.Failed() || session->SetSimpleDHPeerPublicKey(peer.data(), static_cast<int>(peer.size())) != 0) {
        cache.CloseCurrentSession();
        after.Add([client_id](IZarniSNGatewayClientCallback& callback) {
            callback.OnSNPairingEvent(IZarniSNGatewayClientCallback::kPairingRefused, client_id, nullptr);
        });
        return;
    }
    session->SetSessionID(id.data(), static_cast<int>(id.size()));
    const std::string hex = session->GetSessionIDHex();
    cache.AddSubscribed(ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_PAIRING, hex), Fixed(E_LOCAL_TOPIC_PAIRING), true);
    cache.AddRegistered(ZarniLocalTopic::MakeTopic(E_LOCAL_TOPIC_PAIRING_RESULT, hex), Fixed(E_LOCAL_TOPIC_PAIRING_RESULT));
    std::vector<uint8_t> request;
    Put16(request, GenPacketIdLocked());
    XLOG_INFO("Pairing session topic %s exists, start pairing...", hex.c_str());
    PublishLocked(cache, E_LOCAL_TOPIC_PAIRING, hex, request);
    after.Add([client_id](IZarniSNGatewayClientCallback& callback) {
        callback.OnSNPairingEvent(IZarniSNGatewayClientCallback::kPairingHandshakeDone, client_id, nullptr);
    });
}

void ZarniSNGatewayClient::OnPairingResult(ZarniSNClientCache& cache, WireReader& reader, After& after)
{
    reader.U16();
    uint8_t result = reader.Byte();
    reader.Byte();
    reader.U16();
    uint16_t pairing_id = reader.U16();
    std::vector<uint8_t> signature = reader.Bytes(reader.U16());
    cache.CloseCurrentSession();
    const std::string client_id = cache.GetClientID();
    if (result != 0 || reader.Failed() || signature.size() != ZarniPairingInfo::kSignatureLength) {
        after.Add([client_id](IZarniSNGatewayClientCallback& callback) {
            callback.OnSNPairingEvent(IZarniSNGatewayClientCallback::kPairingRefused, client_id, nullptr);
        });
        return;
    }
    ZarniPairingInfo info(pairing_id, signature.data(), static_cast<int>(signature.size()));
    cache.SetClientPairingInfo(info);
    XLOG_INFO("get pairing %d signature %s", pairing_id, info.GetPairingSignatureHex().c_str());
    after.Add([client_id, info](IZarniSNGatewayClientCallback& callback) {
        callback.OnSNPairingEvent(IZarniSNGatewayClientCallback::kPaired, client_id, &info);
    });
}

void ZarniSNGatewayClient::OnSessionHandshakeResult(ZarniSNClientCache& cache, WireReader& reader, After& after)
{
    ZarniMQTTSNSession* session = cache.GetCurrentSession();
    const std::string client_id = cache.GetClientID();
    if (!session || session->GetSessionType() != E_SESSION_COMMUNICATION) {
        XLOG_WARN("Recv handshake result but no session exists.");
        return;
    }
    reader.U16();
    uint8_t result = reader.Byte();
    std::vector<uint8_t> id = reader.Bytes(ZarniMQTTSNSession::kIdLength);
    reader.Byte();
    std::vector<uint8_t> peer = reader.Bytes(reader.U16());
    if (result != 0 || reader.Failed() || session->SetSimpleDHPeerPublicKey(peer.data(), static_cast<int>(peer.size())) != 0) {
        cache.CloseCurrentSession();
        after.Add([client_id](IZarniSNGatewayClientCallback& callback) {
            callback.OnSNSessionState(IZarniSNGatewayClientCallback::kSessionHandshakeFailed, client_id, "");
        });
        return;
    }
    session->SetSessionID(id.data(), static_cast<int>(id.size()));
    const std::string hex = session->GetSessionIDHex();
    struct Entry {
        eLocalTopicType type;
        int offset;
        bool device_subscribes;
    };
    const Entry entries[] = {
        {E_LOCAL_TOPIC_RESET, 1, true},           {E_LOCAL_TOPIC_DATAPOINT_SYNC, 2, false},
        {E_LOCAL_TOPIC_DATAPOINT_SET, 3, true},   {E_LOCAL_TOPIC_DATAPOINT_GET, 4, true},
        {E_LOCAL_TOPIC_TICKET_GET, 5, true},      {E_LOCAL_TOPIC_DATAPOINT_SET_RESULT, 7, false},
        {E_LOCAL_TOPIC_DATAPOINT_GET_RESULT, 8, false}, {E_LOCAL_TOPIC_TICKET_GET_RESULT, 9, false},
        {E_LOCAL_TOPIC_PROBE, 10, true},          {E_LOCAL_TOPIC_PROBE_RESULT, 11, false},
    };
    for (const Entry& entry : entries) {
        std::string name = ZarniLocalTopic::MakeTopic(entry.type, hex);
        auto topic_id = static_cast<uint16_t>(kDeviceTopicBase + entry.offset);
        if (entry.device_subscribes) {
            cache.AddSubscribed(name, topic_id, true);
        } else {
            cache.AddRegistered(name, topic_id);
        }
    }
    after.Add([client_id, hex](IZarniSNGatewayClientCallback& callback) {
        callback.OnSNSessionState(IZarniSNGatewayClientCallback::kSessionOpened, client_id, hex);
    });
}

void ZarniSNGatewayClient::OnTicketResult(ZarniSNClientCache& cache, WireReader& reader, After& after)
{
    reader.U16();
    uint8_t result = reader.Byte();
    std::vector<uint8_t> ticket = reader.Bytes(reader.Byte());
    const std::string client_id = cache.GetClientID();
    uint32_t value = 0;
    if (!reader.Failed() && result == 0 && ticket.size() == 4) {
        value = (static_cast<uint32_t>(ticket[0]) << 24) | (ticket[1] << 16) | (ticket[2] << 8) | ticket[3];
    }
    after.Add([client_id, value](IZarniSNGatewayClientCallback& callback) {
        callback.OnSNTicketEvent(value ? -1 : -2, client_id, value);
    });
}
