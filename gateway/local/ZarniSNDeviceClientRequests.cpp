// The apps' requests on the device topics: the topics each phase of a
// connection opens (information, handshakes, pairing, session) and the
// handlers that answer them, run without the lock.
#include "ZarniSNDeviceClient.h"

#include <algorithm>

#include "WireReader.h"
#include "WireWriter.h"
#include "ZarniAES.h"
#include "XLog.h"
#include "ZarniCore_Device.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniResult.h"
#include "ZarniSNDeviceClientInternal.h"

using namespace sn_device_client_internal;

namespace {

// Short aliases for the WireWriter helpers that every handler below uses to build its answer
// bytes.
constexpr auto Put16 = WireWriter::Put16;
constexpr auto Put32 = WireWriter::Put32;
constexpr auto PutBytes = WireWriter::PutBytes;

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
    // Modulus bytes; the handlers accept only the sizes SimpleDHKey::kLegacy or
    // SimpleDHKey::kStrong, and the public key must be the same length.
    std::vector<uint8_t> p;
    uint8_t g = 0;
    std::vector<uint8_t> public_key;
};

// Each field is read in order, with its u16 length read first. A short buffer is not checked here:
// callers test reader.Failed() once after all their reads.
void ReadKeyOffer(WireReader& reader, KeyOffer& offer)
{
    offer.p = reader.Bytes(reader.U16());
    offer.g = reader.Byte();
    offer.public_key = reader.Bytes(reader.U16());
}

} // namespace

// Topic sets.

void ZarniSNDeviceClient::PrepareInfoTopicsLocked(ZarniSNGatewayCache& cache)
{
    // Called with mutex_ held, from OnInfoGet. The answer topic is registered before the request
    // topic is subscribed, for the same reason given in PrepareSessionTopicsLocked.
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
    // From protocol version 6 on, each topic takes its id from FixedTopicId. The Fixed cache calls
    // mark the topic registered or subscribed at once, so nothing is sent to the app. Older
    // versions go through a REGISTER/SUBSCRIBE exchange instead.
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

// The topics are named after the current session's id. That lets CloseCurrentSessoin drop them
// with the session. It does nothing when no session is open, so callers open the pairing session
// first.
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

// Called with mutex_ held, right after OnSessionHandshake opens the communication session. The
// bases and counts are the topic-id ranges the app announced in its handshake items.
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
    // Device topics use fixed ids only when the app's range can hold the largest offset. For
    // example, device_base 0x100 gives DATAPOINT_SET id 0x103 and PROBE_RESULT id 0x10B. A base
    // above 0xFFF4 would overflow 16 bits, so it falls back to normal registration.
    const bool fixed = cache.GetProtocolVersion() >= 6 && device_count >= 8 && device_base + 11 <= 0xFFFF;
    // Answer topics are registered before request topics are subscribed: an
    // app may send a request as soon as its topic is subscribed, and the
    // answer can only go out on a registered topic.
    std::vector<Entry> ordered;
    // A stable pass over the table: all answer topics first (subscribed false), then request
    // topics, each keeping its table order.
    for (bool subscribed : {false, true}) {
        for (const Entry& entry : entries) {
            if (entry.subscribed == subscribed) {
                ordered.push_back(entry);
            }
        }
    }
    for (const Entry& entry : ordered) {
        // The probe topics exist only with fixed ids; without them the app has no probe topics at
        // all.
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
    // The seven gateway topics take ids gateway_base through gateway_base+6. They are set up only
    // when the app sent a gateway range item, so the count check fails on the default zero.
    if (gateway_count < 3 || gateway_base + 6 > 0xFFFF) {
        return;
    }
    // kGatewayTopics and kGatewayTopicSubscribed are parallel arrays: index i gives both the
    // template and whether it is subscribed.
    for (size_t i = 0; i < sizeof kGatewayTopics / sizeof kGatewayTopics[0]; ++i) {
        std::string name = ZarniLocalTopic::FillTemplate(kGatewayTopics[i], id);
        auto topic_id = static_cast<uint16_t>(gateway_base + static_cast<int>(i));
        if (kGatewayTopicSubscribed[i]) {
            cache.SubscribeFixedTopicLocked(name, 1, topic_id);
        } else {
            cache.RegisterFixedTopicLocked(name, topic_id);
        }
    }
    // Set only once gateway topics were added with fixed ids; a handshake without a usable gateway
    // range leaves it unchanged.
    cache.SetFixedTopics(true);
}

// Handlers, without the lock.

void ZarniSNDeviceClient::OnInfoGet(Received& r)
{
    // The cloud id is fetched before taking mutex_, so the callback never runs under the lock; -1
    // means no callback.
    IZarniLocalDeviceCallback* callback = callback_;
    const int cloud_id = callback ? callback->GetLocalDeviceCloudID() : -1;
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    uint16_t msg_id = reader.U16();
    if (reader.Failed()) {
        return;
    }
    // The version byte is optional. A missing byte counts as 0 and is accepted without changing
    // the cache's protocol version. Versions 1 to 5 are dropped without an answer.
    int version = reader.Left() > 0 ? reader.Byte() : 0;
    if (version != 0 && version <= 5) {
        XLOG_WARN("PROTOCOL_VERSION ERROR!ver:%d", version);
        return;
    }
    std::vector<uint8_t> answer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The protocol version is stored before PrepareHandshakeTopicsLocked, because that call
        // reads it to choose between fixed and normal topics.
        if (version >= 6) {
            r.cache->SetProtocolVersion(static_cast<uint8_t>(version));
        }
        if (cloud_id >= 0) {
            identity_.device_id = cloud_id;
        }
        PrepareHandshakeTopicsLocked(*r.cache);
        const std::vector<uint8_t> mac = MacBytes(identity_.mac_hex);
        const std::string client_id = ClientIdLocked();
        // After the message id and two leading bytes come the MAC and product id, each with a
        // one-byte length. Then come items of a type byte, a two-byte length and a value: types 1
        // to 6.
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
        // The item length counts the 4-byte device id, the device type byte, the client-id length
        // byte and the client id. A 12-character client id gives 18.
        Put16(answer, static_cast<uint16_t>(client_id.size() + 6));
        Put32(answer, static_cast<uint32_t>(identity_.device_id));
        answer.push_back(static_cast<uint8_t>(identity_.device_type));
        answer.push_back(static_cast<uint8_t>(client_id.size()));
        answer.insert(answer.end(), client_id.begin(), client_id.end());
        answer.insert(answer.end(), {5, 0, 4, gateway_mode_, slave_mark_});
        Put16(answer, static_cast<uint16_t>(ptp_port_.load()));
        answer.insert(answer.end(), {6, 0, 2, 0, 1});
    }
    // Published after the lock is released; the result topic was registered by
    // PrepareInfoTopicsLocked.
    Publish(r.cache, E_LOCAL_TOPIC_INFO_GET_RESULT, answer);
}

void ZarniSNDeviceClient::OnPairingHandshake(Received& r)
{
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    uint16_t msg_id = reader.U16();
    // A 32-bit field that this handler reads past and does not use.
    reader.U32();
    KeyOffer offer;
    ReadKeyOffer(reader, offer);
    // Flag bit 0x01 means a ticket follows (one-byte length, then bytes). Bit 0x02 means a
    // byte-length field follows, which is skipped.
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
    // Every refusal answers with the message id and one code. The codes are: 1 for an unusable
    // modulus size or key parameters, 2 for a public key that does not fit, and 3 for a ticket
    // that failed verification.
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
    // When a ticket is flagged, it must be exactly the size of record.ticket. A callback must also
    // set record.result to 1, or the handshake is refused with code 3.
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
    // Key agreement runs without the lock. The session is only handed to the cache after the
    // answer is fully built.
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
    // The answer holds the message id, 0 for success, the session id (kIdLength bytes), a u16
    // length and the device's own public key.
    std::vector<uint8_t> answer;
    Put16(answer, msg_id);
    answer.push_back(0);
    answer.insert(answer.end(), session->GetSessionID(), session->GetSessionID() + ZarniMQTTSNSession::kIdLength);
    std::vector<uint8_t> own_public = session->GetSimpleDHPublicKey();
    Put16(answer, static_cast<uint16_t>(own_public.size()));
    PutBytes(answer, own_public);
    {
        // OpenSessionLocked closes any earlier session and its topics first. The pairing topics
        // can then be named after the new session id.
        std::lock_guard<std::mutex> guard(mutex_);
        r.cache->OpenSessionLocked(std::move(session));
        PreparePairingTopicsLocked(*r.cache);
    }
    // Sent after the pairing topics exist, so the app's pairing request that follows finds its
    // topic subscribed.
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
        // Only answered while the current session is a pairing session. The lock is released
        // before QueryNewPairingInfo.
        if (!session || session->GetSessionType() != E_SESSION_PAIRING) {
            return;
        }
    }
    ZarniPairingInfo* info = nullptr;
    int rc = QueryNewPairingInfo(&info);
    std::vector<uint8_t> answer;
    Put16(answer, msg_id);
    // A QueryNewPairingInfo result of -1 is answered with code 1; any other non-zero result is
    // answered with code 2.
    if (rc != 0) {
        answer.push_back(rc == -1 ? 1 : 2);
    } else {
        // The identity is copied under the lock, so the answer is built from a consistent snapshot
        // without holding mutex_.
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
    // The answer goes out before the session is closed. Closing removes the pairing topics,
    // including the result topic this answer needs.
    Publish(r.cache, E_LOCAL_TOPIC_PAIRING_RESULT, answer);
    std::lock_guard<std::mutex> guard(mutex_);
    r.cache->CloseCurrentSessoin();
}

void ZarniSNDeviceClient::OnSessionHandshake(Received& r)
{
    // The plain frame: topic type, length, then the request.
    ZarniMQTTSNTopicDecrypt frame(nullptr, r.topic.c_str(), r.raw.data(), static_cast<int>(r.raw.size()), false, nullptr);
    // The payload starts with the message id, the pairing id, a 32-bit nonce and a u16-length
    // block encrypted with the pairing's signature key.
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
    // Each trailing item takes 7 bytes: type, u16 length 4, u16 base, u16 count. Type 1 sets the
    // device topic range and type 2 the gateway range. For example, 01 0004 0100 0010 gives
    // device_base 0x100 and device_count 16. Any other item stops the scan and sets result 5,
    // which is still sent in a successful answer.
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
    // A refusal always uses code 1 and reports kSessionHandshakeFailed after
    // kSessionHandshakeStarted.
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
    // The block is decrypted with the 16-byte signature key of the pairing named in the request.
    // An empty block or a failed decrypt refuses the handshake.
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
    // The nonce inside the encrypted block must equal the plain nonce. This ties the key offer to
    // this request and to the pairing key.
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
    // The answer holds the message id, the item-scan result, the session id, the byte 1, a u16
    // length and the device's public key.
    std::vector<uint8_t> answer;
    Put16(answer, msg_id);
    answer.push_back(result);
    answer.insert(answer.end(), session->GetSessionID(), session->GetSessionID() + ZarniMQTTSNSession::kIdLength);
    answer.push_back(1);
    std::vector<uint8_t> own_public = session->GetSimpleDHPublicKey();
    Put16(answer, static_cast<uint16_t>(own_public.size()));
    PutBytes(answer, own_public);
    // Encrypted with the pairing's signature key, not the new session, because the session is only
    // opened after this.
    Publish(r.cache, E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT, answer, true, signature_key);
    {
        // Opening the session and preparing its topics happen together under one lock, so no
        // request can see the session without its topics.
        std::lock_guard<std::mutex> guard(mutex_);
        r.cache->OpenSessionLocked(std::move(session));
        PrepareSessionTopicsLocked(*r.cache, device_base, device_count, gateway_base, gateway_count);
    }
    ReportSessionState(r.cache, IZarniLocalDeviceCallback::kSessionOpened);
}

void ZarniSNDeviceClient::OnDataPointSet(Received& r)
{
    WireReader reader(r.payload.data(), static_cast<int>(r.payload.size()));
    // On the session topics the message id is 32 bits wide, followed by a 16-bit sequence. At
    // least one data byte must follow, or the request is dropped.
    uint32_t msg_id = reader.U32();
    uint16_t sequence = reader.U16();
    if (reader.Failed() || reader.Left() < 1) {
        return;
    }
    IZarniLocalDeviceCallback* callback = callback_;
    // The rest of the payload goes to the callback unparsed. Any non-zero result, including no
    // callback, is answered with code 4.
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
    // A probe carries one skipped byte, a count, then count one-byte indexes. A plain get passes
    // an empty index list to the callback.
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
    // After the message id and sequence come a zero byte, the byte 0x60, and the callback's point
    // bytes appended unchanged.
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
        // A ticket is handed out only while a session is open; otherwise the request is dropped
        // without an answer.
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
    // A non-zero record.Value() is answered with a length byte and the whole ticket. Otherwise the
    // length byte is 0 and no ticket follows.
    if (record.Value() != 0) {
        answer.push_back(sizeof record.ticket);
        answer.insert(answer.end(), record.ticket, record.ticket + sizeof record.ticket);
    } else {
        answer.push_back(0);
    }
    Publish(r.cache, E_LOCAL_TOPIC_TICKET_GET_RESULT, answer);
}
