/*
 * Plays the gateway side of MQTT-SN on one loopback UDP socket, so device code under test can
 * connect, subscribe, register and exchange local-protocol frames with it. Every wait goes through
 * Receive, and the waiting helpers pass each datagram to Answer. Answer grants SUBSCRIBE and
 * REGISTER ids from the shared next_topic_id_ counter and records the names in subscribed and
 * registered. A PUBLISH met while waiting for something else is kept in other_publishes, and
 * ReceivePublish looks there first. Publish only reaches names already in subscribed, so AskInfoV6
 * needs Connect's topics, and Pair and OpenSession need the ids AskInfoV6 agrees.
 */
#include "LocalTestApp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "LocalTestFrames.h"
#include "WireReader.h"
#include "ZarniAES.h"
#include "ZarniLocalTopic.h"

using namespace local_test;

namespace {

// Milliseconds of the steady clock, which never goes back, so deadlines built from it are not
// moved by wall-clock changes.
int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Topic(eLocalTopicType type, const std::string& id) { return ZarniLocalTopic::MakeTopic(type, id); }

// A pre-assigned id now stands for this topic only: an earlier session's
// topic with the same id is gone.
void Agree(std::map<std::string, uint16_t>& topics, const std::string& name, uint16_t id)
{
    // Erases every entry holding that id, not just the first; erase returns the next iterator, so
    // the loop stays valid. Example: {"a":104,"b":7} with Agree(topics,"c",104) leaves
    // {"b":7,"c":104}.
    for (auto it = topics.begin(); it != topics.end();) {
        it = it->second == id ? topics.erase(it) : std::next(it);
    }
    // A name already present with another id is overwritten, so afterwards the name and the id map
    // only to each other.
    topics[name] = id;
}

} // namespace

LocalTestApp::LocalTestApp(unsigned short gateway_port)
{
    // SOCK_CLOEXEC keeps the socket out of any child process the test starts.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back into port_ so the
    // test can hand it to the device.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Every Send goes to this loopback address and the port given to the constructor.
    gateway_.sin_family = AF_INET;
    gateway_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    gateway_.sin_port = htons(gateway_port);
}

LocalTestApp::~LocalTestApp() { close(fd_); }

void LocalTestApp::Send(const std::vector<uint8_t>& datagram)
{
    // ASSERT in a void function ends it on a short or failed send and marks the test failed.
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
              sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&gateway_), sizeof gateway_));
}

std::vector<uint8_t> LocalTestApp::Receive(int timeout_ms)
{
    // poll bounds the wait; a timeout (0) and an error (-1) both give an empty vector, which
    // callers treat as nothing arrived.
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) {
        return {};
    }
    // 65536 bytes holds any UDP datagram, so recv cannot cut one short.
    std::vector<uint8_t> buffer(65536);
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    // A failed recv also gives an empty vector rather than a negative size.
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

bool LocalTestApp::Answer(const std::vector<uint8_t>& datagram)
{
    int type = MQTTSNCodec::DecodeHeader(datagram.data(), static_cast<int>(datagram.size()));
    std::vector<uint8_t> out;
    if (type == MQTTSN_SUBSCRIBE) {
        MQTTSNSubscribe subscribe;
        EXPECT_EQ(0, MQTTSNCodec::DeserializeSubscribe(datagram.data(), static_cast<int>(datagram.size()), subscribe));
        // A repeated SUBSCRIBE for a known name gets its earlier id; a new name takes the next
        // counter value. Both maps draw from one counter, e.g. a first SUBSCRIBE gets 1000 and a
        // following REGISTER of a new name 1001.
        uint16_t id = subscribed.count(subscribe.topic_name) ? subscribed[subscribe.topic_name] : next_topic_id_++;
        subscribed[subscribe.topic_name] = id;
        MQTTSNSuback suback;
        // QoS and msg_id echo the request's, so the device can match the SUBACK to its SUBSCRIBE.
        suback.flags.qos = subscribe.flags.qos;
        suback.topic_id = id;
        suback.msg_id = subscribe.msg_id;
        MQTTSNCodec::SerializeSuback(suback, out);
        Send(out);
        return true;
    }
    if (type == MQTTSN_REGISTER) {
        MQTTSNRegister reg;
        EXPECT_EQ(0, MQTTSNCodec::DeserializeRegister(datagram.data(), static_cast<int>(datagram.size()), reg));
        // Same rule as for SUBSCRIBE but kept in registered, so one name can carry different ids
        // in the two maps.
        uint16_t id = registered.count(reg.topic_name) ? registered[reg.topic_name] : next_topic_id_++;
        registered[reg.topic_name] = id;
        MQTTSNCodec::SerializeRegack({id, reg.msg_id, MQTTSN_RC_ACCEPTED}, out);
        Send(out);
        return true;
    }
    // Any other type, PUBLISH and PINGREQ included, gets no answer here.
    return false;
}

std::vector<uint8_t> LocalTestApp::ReceiveType(int type, int timeout_ms)
{
    // One deadline for the whole wait; each Receive gets only the time left, so datagrams of other
    // types cannot stretch it.
    const int64_t end = Now() + timeout_ms;
    while (Now() < end) {
        std::vector<uint8_t> datagram = Receive(static_cast<int>(end - Now()));
        if (datagram.empty()) {
            // An empty datagram means the time ran out.
            break;
        }
        int got = MQTTSNCodec::DecodeHeader(datagram.data(), static_cast<int>(datagram.size()));
        if (got == type) {
            // The wanted datagram is still answered when it is a SUBSCRIBE or REGISTER.
            Answer(datagram);
            return datagram;
        }
        // Unwanted PUBLISHes are kept for ReceivePublish; other unwanted types, such as PINGREQ,
        // are dropped.
        if (!Answer(datagram) && got == MQTTSN_PUBLISH) {
            MQTTSNPublish publish;
            MQTTSNCodec::DeserializePublish(datagram.data(), static_cast<int>(datagram.size()), publish);
            other_publishes.push_back(publish);
        }
    }
    return {};
}

// Datagrams of other types met during the wait are still answered or kept as ReceiveType does.
bool LocalTestApp::NothingOfType(int type, int timeout_ms) { return ReceiveType(type, timeout_ms).empty(); }

int LocalTestApp::ServePings(int timeout_ms)
{
    int answered = 0;
    // Only the first Receive waits up to timeout_ms; after that Receive(0) takes only what is
    // already queued, so the loop ends the first time nothing is waiting.
    for (std::vector<uint8_t> datagram = Receive(timeout_ms); !datagram.empty(); datagram = Receive(0)) {
        // SUBSCRIBE and REGISTER are answered and skipped, other types but PINGREQ are dropped,
        // and only PINGREQs are answered here and counted.
        if (Answer(datagram) ||
            MQTTSNCodec::DecodeHeader(datagram.data(), static_cast<int>(datagram.size())) != MQTTSN_PINGREQ) {
            continue;
        }
        std::vector<uint8_t> out;
        MQTTSNCodec::SerializePingresp(out);
        Send(out);
        ++answered;
    }
    return answered;
}

void LocalTestApp::Advertise(uint8_t gateway_id)
{
    std::vector<uint8_t> out;
    MQTTSNCodec::SerializeAdvertise({gateway_id, 900}, out);
    Send(out);
}

std::string LocalTestApp::AcceptConnect()
{
    // On a timeout the empty datagram reaches the deserializer too; a nonzero result from it is
    // reported as no CONNECT.
    std::vector<uint8_t> datagram = ReceiveType(MQTTSN_CONNECT);
    MQTTSNConnect connect;
    if (MQTTSNCodec::DeserializeConnect(datagram.data(), static_cast<int>(datagram.size()), connect) != 0) {
        ADD_FAILURE() << "no CONNECT";
        return std::string();
    }
    // The device must ask for a clean session and a 30-second keep-alive.
    EXPECT_TRUE(connect.flags.clean_session);
    EXPECT_EQ(30, connect.duration);
    std::vector<uint8_t> out;
    MQTTSNCodec::SerializeConnack(MQTTSN_RC_ACCEPTED, out);
    Send(out);
    return connect.client_id;
}

bool LocalTestApp::WaitForTopic(const std::string& name, bool want_subscribed, int timeout_ms)
{
    const int64_t end = Now() + timeout_ms;
    auto known = [&] { return want_subscribed ? subscribed.count(name) > 0 : registered.count(name) > 0; };
    // The check comes before any receive, so a topic already known returns true at once.
    while (!known() && Now() < end) {
        std::vector<uint8_t> datagram = Receive(static_cast<int>(end - Now()));
        if (datagram.empty()) {
            break;
        }
        // Same handling as in ReceiveType: answer what can be answered, keep PUBLISHes, drop the
        // rest.
        if (!Answer(datagram) &&
            MQTTSNCodec::DecodeHeader(datagram.data(), static_cast<int>(datagram.size())) == MQTTSN_PUBLISH) {
            MQTTSNPublish publish;
            MQTTSNCodec::DeserializePublish(datagram.data(), static_cast<int>(datagram.size()), publish);
            other_publishes.push_back(publish);
        }
    }
    // Checked again so a topic granted by the last datagram counts even when the deadline has
    // passed.
    return known();
}

void LocalTestApp::PublishOnId(uint16_t topic_id, const std::vector<uint8_t>& data, int qos, uint8_t id_type)
{
    MQTTSNPublish publish;
    publish.flags.qos = qos;
    publish.flags.topic_id_type = id_type;
    publish.topic_id = topic_id;
    // Each PUBLISH takes a new message id, wrapping from 65535 to 0 as a uint16_t.
    publish.msg_id = next_msg_id_++;
    publish.data = data;
    std::vector<uint8_t> out;
    // On a failed serialization the ASSERT ends the function before anything is sent.
    ASSERT_GT(MQTTSNCodec::SerializePublish(publish, out), 0);
    Send(out);
}

void LocalTestApp::Publish(const std::string& topic, const std::vector<uint8_t>& data, int qos)
{
    auto it = subscribed.find(topic);
    // The ASSERT returns from Publish, so nothing is sent on a name that was neither subscribed
    // nor agreed.
    ASSERT_NE(subscribed.end(), it) << "the device did not subscribe " << topic;
    // Ids above 60000 go out with the predefined id type, all others as normal ids; e.g. 1000 is
    // sent as normal.
    PublishOnId(it->second, data, qos, it->second > 60000 ? MQTTSN_TOPIC_PREDEFINED : MQTTSN_TOPIC_NORMAL);
}

std::string LocalTestApp::TopicOfId(uint16_t topic_id) const
{
    // Only registered is searched, so device publishes are matched through ids it registered or
    // that were agreed into registered; the first match in name order wins and an unknown id gives
    // an empty name.
    for (const auto& entry : registered) {
        if (entry.second == topic_id) {
            return entry.first;
        }
    }
    return std::string();
}

std::vector<uint8_t> LocalTestApp::ReceivePublish(const std::string& topic, int timeout_ms)
{
    // Kept PUBLISHes are checked first, oldest first, so one that arrived during an earlier wait
    // is not missed.
    for (auto it = other_publishes.begin(); it != other_publishes.end(); ++it) {
        if (TopicOfId(it->topic_id) == topic) {
            std::vector<uint8_t> data = it->data;
            // Erasing invalidates it, which does no harm as the function returns at once.
            other_publishes.erase(it);
            return data;
        }
    }
    const int64_t end = Now() + timeout_ms;
    while (Now() < end) {
        // Each ReceiveType gets only the time left and answers SUBSCRIBE and REGISTER on the way.
        std::vector<uint8_t> datagram = ReceiveType(MQTTSN_PUBLISH, static_cast<int>(end - Now()));
        if (datagram.empty()) {
            break;
        }
        MQTTSNPublish publish;
        MQTTSNCodec::DeserializePublish(datagram.data(), static_cast<int>(datagram.size()), publish);
        // A PUBLISH whose id is not in registered gets an empty name, never matches and is only
        // kept.
        if (TopicOfId(publish.topic_id) == topic) {
            return publish.data;
        }
        // Kept so a later call for its topic can take it.
        other_publishes.push_back(publish);
    }
    return {};
}

// Connected, information topics agreed; the client id.
std::string LocalTestApp::Connect(const std::string& expected_id)
{
    Advertise(0x2A);
    std::string id = AcceptConnect();
    EXPECT_EQ(expected_id, id);
    // The device must subscribe the information request topic and register its result topic;
    // Answer grants both from the counter.
    EXPECT_TRUE(WaitForTopic(Topic(E_LOCAL_TOPIC_INFO_GET, id), true));
    EXPECT_TRUE(WaitForTopic(Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id), false));
    return id;
}

// The information exchange of a version 6 app; the answer's payload.
Data LocalTestApp::AskInfoV6(const std::string& id)
{
    // Publish needs the request topic in subscribed, which Connect's wait ensured; the frame goes
    // out plain with frame type 1.
    Publish(Topic(E_LOCAL_TOPIC_INFO_GET, id), Frame(1, {0x01, 0x02, 6}));
    Data answer = ReceivePublish(Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id));
    // These topics get their fixed ids without waiting for any SUBSCRIBE or REGISTER, so they are
    // entered here; Agree drops any earlier topic holding the same id.
    for (eLocalTopicType type : {E_LOCAL_TOPIC_PAIRING_HANDSHAKE, E_LOCAL_TOPIC_DISCONNECT, E_LOCAL_TOPIC_SESSION_HANDSHAKE}) {
        Agree(subscribed, Topic(type, id), static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(type)));
    }
    for (eLocalTopicType type : {E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT}) {
        Agree(registered, Topic(type, id), static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(type)));
    }
    // The answer is opened without a session.
    return Open(nullptr, Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id), answer);
}

// A pairing handshake with a new key of that form; the answer's payload.
Data LocalTestApp::PairingHandshake(const std::string& id, ZarniMQTTSNSession& pairing, SimpleDHKey::Form form)
{
    EXPECT_EQ(0, pairing.InitSimpleDHKey(form));
    Data request;
    // Request layout: 0x0A0B, which the answer echoes, a 32-bit zero, the key as PutKey writes it,
    // and a closing zero byte.
    Put16(request, 0x0A0B);
    Put32(request, 0);
    PutKey(request, pairing);
    request.push_back(0);
    Publish(Topic(E_LOCAL_TOPIC_PAIRING_HANDSHAKE, id), Frame(3, request));
    std::string result_topic = Topic(E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, id);
    // Opened without a session, as the device's public key is read only afterwards in Pair.
    return Open(nullptr, result_topic, ReceivePublish(result_topic));
}

// Pairing handshake and pairing; the pairing id and signature. With result
// given, the pairing's result is put there instead of being expected 0.
ZarniPairingInfo LocalTestApp::Pair(const std::string& id, SimpleDHKey::Form form, uint8_t* result)
{
    ZarniMQTTSNSession pairing(E_SESSION_PAIRING);
    Data answer = PairingHandshake(id, pairing, form);
    WireReader reader(answer.data(), static_cast<int>(answer.size()));
    // Answer layout: the echoed 0x0A0B, a result byte that must be 0, an 8-byte session id and the
    // device's public key behind a 16-bit length.
    EXPECT_EQ(0x0A0B, reader.U16());
    EXPECT_EQ(0, reader.Byte());
    Data session_id = reader.Bytes(8);
    Data device_public = reader.Bytes(reader.U16());
    EXPECT_FALSE(reader.Failed());
    // Session id and peer key are set before Seal and Open use the pairing session below.
    EXPECT_EQ(0, pairing.SetSessionID(session_id.data(), 8));
    EXPECT_EQ(0, pairing.SetSimpleDHPeerPublicKey(device_public.data(), static_cast<int>(device_public.size())));
    std::string hex = pairing.GetSessionIDHex();
    // The pairing topics are named by the session id in hex and get fixed ids, entered the same
    // way as AskInfoV6's.
    Agree(subscribed, Topic(E_LOCAL_TOPIC_PAIRING, hex), static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(E_LOCAL_TOPIC_PAIRING)));
    Agree(registered, Topic(E_LOCAL_TOPIC_PAIRING_RESULT, hex), static_cast<uint16_t>(ZarniLocalTopic::FixedTopicId(E_LOCAL_TOPIC_PAIRING_RESULT)));

    Data pair_request;
    Put16(pair_request, 0x0C0D);
    // This request is sealed with the pairing session, unlike the handshake frames before it.
    Publish(Topic(E_LOCAL_TOPIC_PAIRING, hex), Seal(&pairing, Topic(E_LOCAL_TOPIC_PAIRING, hex), pair_request));
    std::string pair_result = Topic(E_LOCAL_TOPIC_PAIRING_RESULT, hex);
    Data answer2 = Open(&pairing, pair_result, ReceivePublish(pair_result));
    WireReader r2(answer2.data(), static_cast<int>(answer2.size()));
    EXPECT_EQ(0x0C0D, r2.U16());
    const uint8_t code = r2.Byte();
    // With result given, a nonzero code is handed back and an empty info returned instead of
    // failing the test.
    if (result) {
        *result = code;
        if (code != 0) {
            return ZarniPairingInfo(0, nullptr, 0);
        }
    } else {
        EXPECT_EQ(0, code);
    }
    // After a zero code come the device type byte, the firmware as 16 bits, the pairing id as 16
    // bits and a signature behind a 16-bit length.
    last_pair_device_type = r2.Byte();
    last_pair_firmware = r2.U16();
    uint16_t pairing_id = r2.U16();
    Data signature = r2.Bytes(r2.U16());
    EXPECT_FALSE(r2.Failed());
    return ZarniPairingInfo(pairing_id, signature.data(), static_cast<int>(signature.size()));
}

// The session handshake with topic ranges; the app's session.
std::unique_ptr<ZarniMQTTSNSession> LocalTestApp::OpenSession(const std::string& id, const ZarniPairingInfo& info,
                                                SimpleDHKey::Form form, uint8_t* result)
{
    auto session = std::make_unique<ZarniMQTTSNSession>(E_SESSION_COMMUNICATION);
    EXPECT_EQ(0, session->InitSimpleDHKey(form));
    Data block;
    // The block sealed under the signature key starts with 0x11223344, the same value sent in
    // clear below, followed by the new session's key.
    Put32(block, 0x11223344);
    PutKey(block, *session);
    uint8_t key[16];
    info.GetSignatureKey(key);
    // Buffer sized by the AES helper for the padded block; only the written bytes are sent.
    Data sealed(ZarniAES::AES128GetEncryptBufLen(static_cast<int>(block.size())));
    int written = 0;
    ZarniAES::AES128Encrypt(block.data(), static_cast<int>(block.size()), key, sealed.data(),
                            static_cast<int>(sealed.size()), written);
    Data request;
    // Request: 0x0E0F, the pairing id, 0x11223344 in clear, the sealed length and bytes, then two
    // entries in one layout, one carrying 100 and 12, the other 200 and 7.
    Put16(request, 0x0E0F);
    Put16(request, info.GetPairingID());
    Put32(request, 0x11223344);
    Put16(request, static_cast<uint16_t>(written));
    request.insert(request.end(), sealed.begin(), sealed.begin() + written);
    request.insert(request.end(), {1, 0, 4});
    Put16(request, 100);
    Put16(request, 12);
    request.insert(request.end(), {2, 0, 4});
    Put16(request, 200);
    Put16(request, 7);
    Publish(Topic(E_LOCAL_TOPIC_SESSION_HANDSHAKE, id), Frame(8, request));
    std::string result_topic = Topic(E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT, id);
    // Success comes under the signature key, a refusal in plain.
    Data raw = ReceivePublish(result_topic);
    Data answer = Open(nullptr, result_topic, raw, key);
    // An empty payload under the signature key is taken as a plain answer and opened again without
    // key.
    bool plain = answer.empty();
    if (plain) {
        answer = Open(nullptr, result_topic, raw);
    }
    WireReader reader(answer.data(), static_cast<int>(answer.size()));
    EXPECT_EQ(0x0E0F, reader.U16());
    uint8_t code = reader.Byte();
    EXPECT_FALSE(reader.Failed());
    // A zero code is only accepted from an answer that opened under the signature key.
    EXPECT_TRUE(!plain || code != 0) << "a session opened in plain";
    if (result) {
        *result = code;
    }
    // On a refusal null is returned after the code was handed back.
    if (code != 0) {
        return nullptr;
    }
    // A success goes on with an 8-byte session id, a byte that must be 1 and the device's public
    // key behind a 16-bit length.
    Data session_id = reader.Bytes(8);
    EXPECT_EQ(1, reader.Byte());
    Data device_public = reader.Bytes(reader.U16());
    EXPECT_FALSE(reader.Failed());
    session->SetSessionID(session_id.data(), 8);
    EXPECT_EQ(0, session->SetSimpleDHPeerPublicKey(device_public.data(), static_cast<int>(device_public.size())));
    const std::string hex = session->GetSessionIDHex();
    // The session topics get fixed ids: 103 to 105 and 110 for topics the device subscribes, 107
    // to 109 and 111 for those it registered; ids from Answer start at 1000, above these.
    Agree(subscribed, Topic(E_LOCAL_TOPIC_DATAPOINT_GET, hex), 104);
    Agree(subscribed, Topic(E_LOCAL_TOPIC_TICKET_GET, hex), 105);
    Agree(subscribed, Topic(E_LOCAL_TOPIC_PROBE, hex), 110);
    Agree(subscribed, Topic(E_LOCAL_TOPIC_DATAPOINT_SET, hex), 103);
    Agree(registered, Topic(E_LOCAL_TOPIC_DATAPOINT_GET_RESULT, hex), 108);
    Agree(registered, Topic(E_LOCAL_TOPIC_TICKET_GET_RESULT, hex), 109);
    Agree(registered, Topic(E_LOCAL_TOPIC_PROBE_RESULT, hex), 111);
    Agree(registered, Topic(E_LOCAL_TOPIC_DATAPOINT_SET_RESULT, hex), 107);
    return session;
}
