/*
 * Runs the hub's side of local MQTT-SN traffic: each local operation takes mutex_, finds the
 * device's connection by client id, builds a request body that starts with a fresh packet id, and
 * hands it to PublishLocked, which frames it, encrypts it and sends it to that connection's socket
 * address. Listener callbacks and PTP manager calls are made only after the lock is released.
 * ClientLoop, on the worker thread, drops timed-out connections, reports them, resumes advertising
 * when a master gateway was lost and broadcasts every kAdvertiseEvery ticks while advertising.
 * Advertise sends a discovery probe in detected mode 6 and a plain ADVERTISE otherwise.
 */
#include "ZarniSNGatewayClient.h"

#include "MQTTSNCodec.h"
#include "PTPManager.h"
#include "WireWriter.h"
#include "XLog.h"
#include "ZarniAES.h"
#include "ZarniCore_Utils.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniRandom.h"
#include "ZarniResult.h"

namespace {

// Short aliases for the WireWriter appenders that build request bodies: fixed-width integers and a
// session's key offer.
constexpr auto Put16 = WireWriter::Put16;
constexpr auto Put32 = WireWriter::Put32;
constexpr auto PutKey = WireWriter::PutKeyOffer;

// Wall-clock milliseconds, passed to IsDead as the current time.
int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }

// The predefined id of a handshake topic type, narrowed to the 16-bit MQTT-SN topic-id field.
uint16_t Fixed(eLocalTopicType type) { return static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(type)); }

} // namespace

// The gateway id is drawn from ZarniRandom::GetRandom(1, 255) once here and is const afterwards;
// it goes into v5 ADVERTISE packets and log text.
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
        // Clears this object as the manager's notify target, so the manager keeps no pointer to it
        // once it is destroyed.
        ptp->SetPTPOAppNotifyCallback(nullptr);
    }
}

std::string ZarniSNGatewayClient::toString() const
{
    return ZarniCore_Utils::string_format("ZarniSNGatewayClient %d", gateway_id_);
}

// Only sets the flag that ClientLoop reads; the broadcast itself waits until the advertise counter
// reaches kAdvertiseEvery.
void ZarniSNGatewayClient::StartAppAdvertise() { advertising_ = true; }

void ZarniSNGatewayClient::StopAppAdvertise() { advertising_ = false; }

void ZarniSNGatewayClient::SetGatewayPID(const char* product_id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // A null product id is stored as empty. The lock is needed because Advertise reads wanted_pid_
    // under it from the worker thread.
    wanted_pid_ = product_id ? product_id : "";
}

void ZarniSNGatewayClient::SetPTPmanager(void* manager)
{
    auto* ptp = static_cast<PTPManager*>(manager);
    ptp_ = ptp;
    if (ptp) {
        // Only a non-null manager is told to notify this object; the pointer itself is kept
        // atomically for CallPTPOSwitch and the destructor.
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
    // Linear scan returning the first match or null. The returned shared pointer keeps the
    // connection alive even if ClientLoop erases it from clients_ later.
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
    // Cycles through 1..kDeviceTopicBase-1, so 0 and the 60000-and-up handshake ranges are never
    // handed out: 59999 is followed by 1, and the first call after construction gives 1.
    topic_id_counter_ = topic_id_counter_ >= kDeviceTopicBase - 1 ? 1 : static_cast<uint16_t>(topic_id_counter_ + 1);
    return topic_id_counter_;
}

uint16_t ZarniSNGatewayClient::GenPacketIdLocked()
{
    // Cycles through 1..65534 and never returns 0: after 65534 comes 1.
    packet_id_counter_ = packet_id_counter_ >= 65534 ? 1 : static_cast<uint16_t>(packet_id_counter_ + 1);
    return packet_id_counter_;
}

int ZarniSNGatewayClient::SendLocked(const ZarniSNClientCache& cache, const std::vector<uint8_t>& datagram)
{
    int rc = SendBuffer(datagram.data(), static_cast<int>(datagram.size()), &cache.GetSockAddr(), sizeof(sockaddr_in));
    // Any negative result from SendBuffer becomes ZARNI_ERR_SEND_FAILED; otherwise SendBuffer's
    // non-negative result is passed on unchanged.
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
    // A zero id means the device has not subscribed this topic name. fixed tells whether the id
    // was entered as predefined, which picks the topic-id type below.
    uint16_t topic_id = cache.SubscribedId(name, &fixed);
    if (topic_id == 0) {
        return ZARNI_ERR_TOPIC_NOT_SUBSCRIBED;
    }
    // Encrypts with the given key when one is passed, else with whatever session the connection
    // currently holds. An empty payload is treated as an encode failure.
    ZarniMQTTSNTopicEncrypt frame(cache.GetCurrentSession(), name.c_str(), data.data(), static_cast<int>(data.size()),
                                  key != nullptr, key);
    if (frame.PayloadLen() == 0) {
        return ZARNI_ERR_ENCODE_FAILED;
    }
    MQTTSNPublish publish;
    publish.flags.qos = 1;
    publish.flags.topic_id_type = fixed ? MQTTSN_TOPIC_PREDEFINED : MQTTSN_TOPIC_NORMAL;
    publish.topic_id = topic_id;
    // This message id and the packet id at the start of each request body come from the same
    // counter, so every request advances it twice.
    publish.msg_id = GenPacketIdLocked();
    publish.data.assign(frame.Payload(), frame.Payload() + frame.PayloadLen());
    std::vector<uint8_t> out;
    if (MQTTSNCodec::SerializePublish(publish, out) < 0) {
        return ZARNI_ERR_ENCODE_FAILED;
    }
    int rc = SendLocked(cache, out);
    // On success returns the message id, which lies in 1..65534; callers turn any non-negative
    // value into 0.
    return rc < 0 ? rc : publish.msg_id;
}

// Local operations.

int ZarniSNGatewayClient::Lookup(const std::string& client_id, CachePtr& cache)
{
    // Expects the caller to hold mutex_. The UDP check comes first, so an unusable socket is
    // reported before an unknown client id.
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
    // The body is three bytes: a packet id and the byte 6, the protocol version then recorded for
    // the device.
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
    // The three topics the gateway publishes on are entered as subscribed and flagged fixed, so
    // PublishLocked sends them as predefined ids without waiting for a SUBSCRIBE; the two result
    // topics are entered as registered under their fixed ids.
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
            // An unknown client id is reported as a missing pairing device rather than as a
            // missing local app.
            return rc == ZARNI_ERR_NO_LOCAL_APP ? ZARNI_ERR_NO_PAIRING_DEVICE : rc;
        }
        // Pairing needs the device's pairing-handshake topic and no open session; otherwise
        // nothing is sent.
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
        // Body: packet id, current ticks (4 bytes), the new session's key offer, then a trailing 0
        // byte.
        Put16(request, GenPacketIdLocked());
        Put32(request, ZarniCore_Utils::GetNowTicks());
        PutKey(request, *session);
        request.push_back(0);
        // The session is opened before publishing so the frame is built with it. It is closed
        // again on a send failure; otherwise every later LocalPair would be refused with
        // ZARNI_ERR_SESSION_EXISTS.
        cache->OpenSession(std::move(session));
        rc = PublishLocked(*cache, E_LOCAL_TOPIC_PAIRING_HANDSHAKE, client_id, request);
        if (rc < 0) {
            cache->CloseCurrentSession();
            return rc;
        }
    }
    // callback_ is loaded once into a local, so a concurrent SetCallback cannot change the target
    // between the check and the call.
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
        // The nonce and key offer are AES-128 sealed with the pairing's signature key. The nonce
        // is also sent in the clear, so the device can compare it with the sealed copy.
        uint32_t nonce = ZarniRandom::GetRandomUINT32();
        std::vector<uint8_t> block;
        Put32(block, nonce);
        PutKey(block, *session);
        uint8_t key[16];
        info.GetSignatureKey(key);
        // The buffer is sized by AES128GetEncryptBufLen, and only the written bytes are copied
        // into the request. A non-positive return from AES128Encrypt aborts before any state
        // changes.
        std::vector<uint8_t> sealed(static_cast<size_t>(ZarniAES::AES128GetEncryptBufLen(static_cast<int>(block.size()))));
        int written = 0;
        if (ZarniAES::AES128Encrypt(block.data(), static_cast<int>(block.size()), key, sealed.data(),
                                    static_cast<int>(sealed.size()), written) <= 0) {
            return ZARNI_ERR_ENCODE_FAILED;
        }
        // Only a masked form of the pairing signature reaches the log.
        XLOG_DEBUG("OpenSession signature pairing: %d:%s", info.GetPairingID(),
                   XLog::MaskSecret(info.GetPairingSignatureHex()).c_str());
        std::vector<uint8_t> request;
        Put16(request, GenPacketIdLocked());
        Put16(request, info.GetPairingID());
        Put32(request, nonce);
        Put16(request, static_cast<uint16_t>(written));
        request.insert(request.end(), sealed.begin(), sealed.begin() + written);
        // After the sealed block come two range records, each with its own three-byte prefix: the
        // device range (base 60000, 12 ids), then the gateway range (base 60100, 7 ids).
        request.insert(request.end(), {1, 0, 4});
        Put16(request, kDeviceTopicBase);
        Put16(request, kDeviceTopicCount);
        request.insert(request.end(), {2, 0, 4});
        Put16(request, kGatewayTopicBase);
        Put16(request, kGatewayTopicCount);
        // The pairing info is stored before the session is opened. It stays stored even when the
        // publish fails and the session is closed.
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
    // The body is a single byte: the reason.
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
    // Tickets are asked for only inside a communication session. A pairing session is refused like
    // no session at all.
    if (!session || session->GetSessionType() != E_SESSION_COMMUNICATION) {
        XLOG_WARN("%s session not match %s", toString().c_str(), client_id.c_str());
        return ZARNI_ERR_NO_SESSION;
    }
    std::vector<uint8_t> request;
    Put16(request, GenPacketIdLocked());
    // The ticket topic is named after the session id in hex, not after the client id.
    rc = PublishLocked(*cache, E_LOCAL_TOPIC_TICKET_GET, session->GetSessionIDHex(), request);
    return rc < 0 ? rc : 0;
}

int ZarniSNGatewayClient::CallPTPOSwitch(const std::string& client_id, const std::string& product_id,
                                         const std::string& mac_text, const std::string& ip, int port)
{
    // ptp_ is read once, so this call uses one manager throughout even if SetPTPmanager runs
    // concurrently. No lock is held while the plug-in works.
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
        // Every master-gateway connection gets a false switch note. Advertising resumes after the
        // lock is released.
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
            // Only code 1 marks the owner's connection as switched. With any other code the note
            // is false and advertising resumes, even when the owner is no longer connected.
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
    // Dropping the list releases the gateway's references; a connection still held by a running
    // call lives until that call returns.
    clients_.clear();
}

void ZarniSNGatewayClient::ClientLoop()
{
    std::vector<std::string> dead;
    bool master_lost = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const int64_t now = NowMs();
        // Dead connections are erased and their ids collected under the lock; the events are sent
        // after it is released.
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
            // Each timed-out device is reported as a kDeviceAlive event carrying
            // ZARNI_ERR_DISCONNECT_TIMEOUT.
            callback->OnSNDeviceEvent(IZarniSNGatewayClientCallback::kDeviceAlive, id, ZARNI_ERR_DISCONNECT_TIMEOUT);
        }
    }
    // The counter advances only while advertising, so a pause keeps its value. From zero, the
    // first broadcast comes on the 21st advertising tick and then every 21 ticks. Only the worker
    // thread touches advertise_counter_.
    if (advertising_ && ++advertise_counter_ >= kAdvertiseEvery) {
        advertise_counter_ = 0;
        Advertise();
    }
}

void ZarniSNGatewayClient::Advertise()
{
    std::vector<uint8_t> out;
    // Mode 6 sends a discovery probe; every other mode value takes the v5 ADVERTISE path below.
    if (detected_mode_ == 6) {
        ZarniDiscoveryPacket::DeviceDetected probe;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            probe.packet_id = GenPacketIdLocked();
            probe.product_id = wanted_pid_;
        }
        probe.frame_type = 2;
        // reserved is the product id length plus 4. For example, a four-character product id gives
        // 8, and an empty one gives 4.
        probe.reserved = static_cast<uint16_t>(probe.product_id.size() + 4);
        out = ZarniDiscoveryPacket::SerializeDeviceDetected(probe);
        XLOG_DEBUG("Slaver Mode Broadcast ADVERTISE...v6");
        // Send failures are only logged; the next try comes kAdvertiseEvery ticks later.
        if (BroadcastBuffer(out.data(), static_cast<int>(out.size()), master_port_) < 0) {
            XLOG_WARN("ZarniSNGatewayClient %d Broadcast ADVERTISE(v6) failed! buf len:%d", gateway_id_,
                      static_cast<int>(out.size()));
        }
        return;
    }
    // The v5 ADVERTISE carries the gateway id and a duration of 30, and is broadcast to the same
    // master port as the probe.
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
