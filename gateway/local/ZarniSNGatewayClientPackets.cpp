// What the devices send: discovery answers, CONNECT, PINGREQ, SUBSCRIBE and
// REGISTER, and the publishes that answer the local operations. Callbacks
// are gathered under the lock and made after it.
#include "ZarniSNGatewayClient.h"

#include <arpa/inet.h>

#include <functional>

#include "MQTTSNCodec.h"
#include "WireReader.h"
#include "WireWriter.h"
#include "XLog.h"
#include "XUdpServer.h"
#include "ZarniCore_Utils.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniMQTTSNTopicFrame.h"

namespace {

// Milliseconds since the epoch; these stamps go into a new client's cache entry and each Alive
// refresh.
constexpr auto Put16 = WireWriter::Put16;

int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }

// Maps a local topic type to its fixed topic id, narrowed to 16 bits, for per-client topics whose
// ids are set rather than generated.
uint16_t Fixed(eLocalTopicType type) { return static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(type)); }

// A device may send a name as long as a datagram: the log takes its start.
std::string LoggedName(const std::string& name)
{
    // Example: a 200-character name is logged as its first 96 characters followed by "...(200)"; a
    // name of 96 or fewer goes out as it is.
    constexpr size_t kShown = 96;
    if (name.size() <= kShown) {
        return name;
    }
    return name.substr(0, kShown) + "...(" + std::to_string(name.size()) + ")";
}

// The return code of a REGACK or SUBACK: a name past the bound is not
// supported; otherwise no id means the device's table is full.
uint8_t AckCode(uint16_t topic_id, const std::string& name, uint8_t when_full)
{
    // The length test comes first, so an overlong name gets NOT_SUPPORTED even when an id was
    // handed out. A short name with id 0 gets when_full: CONGESTION for REGISTER, INVALID_TOPIC_ID
    // for SUBSCRIBE.
    if (name.size() > ZarniSNClientCache::kMaxTopicName) {
        return MQTTSN_RC_NOT_SUPPORTED;
    }
    return topic_id ? static_cast<uint8_t>(MQTTSN_RC_ACCEPTED) : when_full;
}

} // namespace

// Work gathered while mutex_ is held and run by Run once it is released. plugin_call is a single
// slot, so a later assignment replaces an earlier one; calls run in the order they were added.
struct ZarniSNGatewayClient::After {
    std::vector<std::function<void(IZarniSNGatewayClientCallback&)>> calls;
    std::function<void()> plugin_call;
    void Add(std::function<void(IZarniSNGatewayClientCallback&)> call) { calls.push_back(std::move(call)); }
    void Run(IZarniSNGatewayClientCallback* callback)
    {
        // The plug-in call runs first and runs even with no callback; the queued callback calls
        // are dropped when callback is null.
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

// Answers discovery. Only a device response of the expected protocol version, with frame type 1
// and the product id in wanted_pid_, gets a reply. The reply is a connect request carrying a fresh
// packet id, the UDP port and gateway_id_, sent back to the responder's address.
void ZarniSNGatewayClient::OnRecvZarniPacket(int packet_type, unsigned char* payload, int payload_length,
                                             sockaddr_in* from, int)
{
    if (packet_type != ZarniDiscoveryPacket::kDeviceResponse) {
        XLOG_DEBUG("%s discovery packet %d only logged", toString().c_str(), packet_type);
        return;
    }
    ZarniDiscoveryPacket::DeviceResponse response;
    // A nonzero parse result drops the packet without a log.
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
        // wanted_pid_ and the packet-id generator are shared state, so both are read under mutex_;
        // serializing and sending happen after the lock is released.
        std::lock_guard<std::mutex> guard(mutex_);
        if (response.product_id != wanted_pid_) {
            XLOG_DEBUG("FrameType 1 DEVICE RESPONSE not accord!pid:%s,mac:%s", response.product_id.c_str(), mac.c_str());
            return;
        }
        request.packet_id = GenPacketIdLocked();
    }
    XLOG_INFO("DEVICE RESPONSE ok!pid:%s,mac:%s", response.product_id.c_str(), mac.c_str());
    // The bound port of the UDP server is advertised, or 3883 when there is no server.
    request.port = GetUdpServer() ? GetUdpServer()->GetBoundPort() : 3883;
    request.gateway_id = gateway_id_;
    std::vector<uint8_t> out = ZarniDiscoveryPacket::SerializeConnectRequest(request);
    SendBuffer(out.data(), static_cast<int>(out.size()), from, sizeof *from);
}

// Dispatches an MQTT-SN message by type. SUBSCRIBE and REGISTER share OnSubscribe, with the flag
// choosing the request; other types are only logged. from is dereferenced, so it must not be null.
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
        // The old entry came out of clients_, so find always locates it; erasing it before the
        // size test lets a reconnecting client in even when the table is full. Example: with
        // kMaxClients entries, one of them from this address, the erase leaves kMaxClients - 1 and
        // the CONNECT is accepted.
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
        // The CONNACK goes out under the lock whatever the code, but only an accepted CONNECT goes
        // on to the connected event.
        SendBuffer(out.data(), static_cast<int>(out.size()), &from, sizeof from);
        XLOG_DEBUG("ZarniSNGatewayClient %d send CONNACK", gateway_id_);
        if (code != MQTTSN_RC_ACCEPTED) {
            return;
        }
    }
    // callback_ is read once into a local and the event is made outside the lock.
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
        // A PINGREQ may omit the client id; the sender's address and port then identify the
        // client.
        CachePtr cache = client_id.empty() ? FindBySocketLocked(from) : FindByClientIdLocked(client_id);
        if (!cache) {
            XLOG_WARN("%s Recv PINGREQ by client_id_ %s but no client found.", toString().c_str(), client_id.c_str());
            return;
        }
        // Refreshes the client's liveness time before the PINGRESP is sent.
        cache->Alive(NowMs());
        std::vector<uint8_t> out;
        MQTTSNCodec::SerializePingresp(out);
        SendLocked(*cache, out);
        // The stored id replaces the one parsed, so the alive event carries an id even when the
        // PINGREQ had none.
        client_id = cache->GetClientID();
        // For a master gateway not yet switched, the switch call is built with copies of the
        // cache's values and run after the lock is released. It is built again on every PINGREQ
        // until IsPTPOSwitched reports true.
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
    // Each request type has its own struct; only the one chosen by subscribe is filled.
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
        // Both requests are honoured only from an address and port that sent an accepted CONNECT.
        CachePtr cache = FindBySocketLocked(from);
        if (!cache) {
            XLOG_WARN("%s can not find SUBSCRIBE client %s", toString().c_str(), AddressText(&from).c_str());
            return;
        }
        std::vector<uint8_t> out;
        if (!subscribe) {
            // A new id is generated for every REGISTER and handed to AddRegistered, whose result
            // is the id the REGACK carries.
            uint16_t topic_id = cache->AddRegistered(reg.topic_name, GenTopicIdLocked());
            XLOG_DEBUG("app REGISTER topic %s，shortid: %d", LoggedName(reg.topic_name).c_str(), topic_id);
            MQTTSNCodec::SerializeRegack({topic_id, reg.msg_id, AckCode(topic_id, reg.topic_name, MQTTSN_RC_CONGESTION)},
                                         out);
            SendLocked(*cache, out);
            return;
        }
        // Only topic names are taken.
        uint16_t topic_id = 0;
        // SUBSCRIBE with any other topic id type keeps id 0, so AckCode answers INVALID_TOPIC_ID,
        // or NOT_SUPPORTED for an overlong name.
        if (request.flags.topic_id_type == MQTTSN_TOPIC_NORMAL) {
            topic_id = cache->AddSubscribed(request.topic_name, GenTopicIdLocked(), false);
        }
        if (topic_id == 0) {
            XLOG_WARN("%s get topic %s short id failed", toString().c_str(), LoggedName(request.topic_name).c_str());
        }
        MQTTSNSuback suback;
        suback.flags.qos = request.flags.qos;
        suback.topic_id = topic_id;
        suback.msg_id = request.msg_id;
        suback.return_code = AckCode(topic_id, request.topic_name, MQTTSN_RC_INVALID_TOPIC_ID);
        MQTTSNCodec::SerializeSuback(suback, out);
        SendLocked(*cache, out);
        // Subscribing to the info-get topic also subscribes the client to its own DISCONNECT topic
        // under the fixed id. The device-info request is then made after the lock is released.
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
        // The QoS 1 PUBACK is sent before the topic is looked up, so a publish from an unknown
        // client or on an unknown topic is still acknowledged and then dropped.
        if (publish.flags.qos == 1) {
            std::vector<uint8_t> out;
            MQTTSNCodec::SerializePuback({publish.topic_id, publish.msg_id, MQTTSN_RC_ACCEPTED}, out);
            SendBuffer(out.data(), static_cast<int>(out.size()), &from, sizeof from);
        }
        // An unknown sender yields an empty name, which drops the publish at the check below.
        const std::string name = cache ? cache->RegisteredName(publish.topic_id) : std::string();
        if (name.empty()) {
            XLOG_WARN("topic_id 0x%X not found.", publish.topic_id);
            return;
        }
        const eLocalTopicType type = ZarniLocalTopic::GetLocalTopicTypeByTopicName(name.c_str());
        uint8_t key[16];
        const uint8_t* given = nullptr;
        // Only the session handshake result is decrypted with the pairing signature key; every
        // other topic passes no key to the decryptor.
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
        // A handshake result that decrypts to an empty payload is parsed again with no session and
        // no key, as plain data.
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
            // Datapoint and probe results are accepted here but need no handling in this switch.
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
    // The gathered plug-in call and callbacks run only now, with mutex_ released, against
    // callback_ as it stands at this moment.
    after.Run(callback_);
}

// The payload skips 2 bytes and 1 byte, then holds the version, the MAC with a 1-byte length and
// the product id with a 1-byte length. Tagged items follow, each with a 1-byte tag and a 2-byte
// length.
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
    // The loop ends when fewer than 3 bytes are left or when a skip runs past the end; the header
    // fields are stored either way.
    while (reader.Left() >= 3) {
        uint8_t tag = reader.Byte();
        // Only the low byte of the 2-byte item length is used. Tag 5 with length 4 holds the
        // gateway mode, slave mark and broker port; any other item is skipped.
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
    // A master gateway stops advertising_ and, if not yet switched, queues the switch as the
    // plug-in call. Any other client is sent DISCONNECT with payload {1} at once, while the lock
    // is still held.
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
    // The result is handled only while the client's current session is a pairing session.
    if (!session || session->GetSessionType() != E_SESSION_PAIRING) {
        XLOG_WARN("Recv Pairing result but no session exists.");
        return;
    }
    reader.U16();
    uint8_t result = reader.Byte();
    const std::string client_id = cache.GetClientID();
    // A nonzero result or a short read closes the session and queues a refusal.
    if (result != 0 || reader.Failed()) {
        cache.CloseCurrentSession();
        after.Add([client_id](IZarniSNGatewayClientCallback& callback) {
            callback.OnSNPairingEvent(IZarniSNGatewayClientCallback::kPairingRefused, client_id, nullptr);
        });
        return;
    }
    // A session id of kIdLength bytes follows, then the peer's public key with a 2-byte length; a
    // bad key also closes the session.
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
    // Both pairing topics are named after the session id in hex and use fixed ids. The device
    // receives on the first and publishes on the second, and the pairing request is then published
    // with a fresh packet id.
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
    // The layout is: 2 bytes skipped, result, 1 byte skipped, 2 bytes skipped, pairing id, then
    // the signature with a 2-byte length.
    reader.U16();
    uint8_t result = reader.Byte();
    reader.Byte();
    reader.U16();
    uint16_t pairing_id = reader.U16();
    std::vector<uint8_t> signature = reader.Bytes(reader.U16());
    // The session closes whether or not pairing succeeded.
    cache.CloseCurrentSession();
    const std::string client_id = cache.GetClientID();
    // Besides a zero result and a complete read, the signature must be exactly kSignatureLength
    // bytes.
    if (result != 0 || reader.Failed() || signature.size() != ZarniPairingInfo::kSignatureLength) {
        after.Add([client_id](IZarniSNGatewayClientCallback& callback) {
            callback.OnSNPairingEvent(IZarniSNGatewayClientCallback::kPairingRefused, client_id, nullptr);
        });
        return;
    }
    ZarniPairingInfo info(pairing_id, signature.data(), static_cast<int>(signature.size()));
    cache.SetClientPairingInfo(info);
    XLOG_INFO("get pairing %d signature %s", pairing_id, XLog::MaskSecret(info.GetPairingSignatureHex()).c_str());
    // info is copied into the queued call, and the pointer passed to the callback points at that
    // copy.
    after.Add([client_id, info](IZarniSNGatewayClientCallback& callback) {
        callback.OnSNPairingEvent(IZarniSNGatewayClientCallback::kPaired, client_id, &info);
    });
}

void ZarniSNGatewayClient::OnSessionHandshakeResult(ZarniSNClientCache& cache, WireReader& reader, After& after)
{
    ZarniMQTTSNSession* session = cache.GetCurrentSession();
    const std::string client_id = cache.GetClientID();
    // Only a communication session can take this result.
    if (!session || session->GetSessionType() != E_SESSION_COMMUNICATION) {
        XLOG_WARN("Recv handshake result but no session exists.");
        return;
    }
    // The layout is: 2 bytes skipped, result, a session id of kIdLength bytes, 1 byte skipped,
    // then the peer's public key with a 2-byte length.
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
    // Each topic is named after the session id and gets id kDeviceTopicBase + offset; for example
    // the probe topic gets kDeviceTopicBase + 10. device_subscribes marks topics the gateway
    // publishes to the device; the rest are registered for the device to publish.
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
    // The layout is: 2 bytes skipped, result, then the ticket with a 1-byte length; only a 4-byte
    // ticket is decoded.
    reader.U16();
    uint8_t result = reader.Byte();
    std::vector<uint8_t> ticket = reader.Bytes(reader.Byte());
    const std::string client_id = cache.GetClientID();
    uint32_t value = 0;
    if (!reader.Failed() && result == 0 && ticket.size() == 4) {
        // The ticket is read big-endian: bytes 00 00 01 02 give 258.
        value = (static_cast<uint32_t>(ticket[0]) << 24) | (ticket[1] << 16) | (ticket[2] << 8) | ticket[3];
    }
    after.Add([client_id, value](IZarniSNGatewayClientCallback& callback) {
        // -1 reports a ticket and -2 reports none; a failed request and a ticket that decodes to 0
        // both report -2.
        callback.OnSNTicketEvent(value ? -1 : -2, client_id, value);
    });
}
