/*
 * Keeps the per-gateway state of one app connection: its address, the packet-id counter, the
 * current session and two topic tables (subscribed and registered). The public methods take the
 * owner's mutex_ and forward to *Locked versions, which expect the caller to hold that mutex
 * already. Normal topics send SUBSCRIBE or REGISTER with a fresh packet id and become usable when
 * the matching SUBACK or REGACK arrives. Fixed topics are marked done at once with the given id.
 * Publishing needs a connected state and a registered topic; closing a session drops every topic
 * tied to it.
 */
#include "ZarniSNGatewayCache.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "MQTTSNCodec.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniResult.h"
#include "ZarniSNDeviceClient.h"

namespace {

int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }

} // namespace

ZarniSNGatewayCache::ZarniSNGatewayCache(ZarniSNDeviceClient* owner, uint8_t gateway_id, std::string address,
                                         uint16_t port)
    : owner_(owner), gateway_id_(gateway_id), address_(std::move(address)), port_(port)
{
    // to_ is the destination of every datagram SendLocked sends; address_ is parsed as IPv4 text.
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port_);
    inet_pton(AF_INET, address_.c_str(), &to_.sin_addr);
}

ZarniSNGatewayCache::~ZarniSNGatewayCache() = default;

std::string ZarniSNGatewayCache::Describe() const
{
    return ZarniCore_Utils::string_format("0x%02X %s:%d", gateway_id_, address_.c_str(), port_);
}

// Copies the connection fields under the owner's mutex, so the snapshot is consistent with the
// handlers that change them.
void ZarniSNGatewayCache::GetLocalAppInfo(ZarniCore_LocalApp& info)
{
    std::lock_guard<std::mutex> guard(owner_->mutex_);
    info.gateway_id = gateway_id_;
    info.address = address_;
    info.port = port_;
    info.protocol_version = protocol_version_;
    info.fixed_topics = fixed_topics_ ? 1 : 0;
}

// Fails with ZARNI_ERR_NO_SESSION when no session is open; otherwise it reports the current
// session's id and its kIdLength.
int ZarniSNGatewayCache::GetLocalAppSessionInfo(ZarniCore_LocalSession& session)
{
    std::lock_guard<std::mutex> guard(owner_->mutex_);
    if (!session_) {
        return ZARNI_ERR_NO_SESSION;
    }
    session.session_id_length = ZarniMQTTSNSession::kIdLength;
    session.session_id = session_->GetSessionID();
    return 0;
}

int ZarniSNGatewayCache::GetLocalAppSessionSecretKeyMD5(unsigned char* key16)
{
    std::lock_guard<std::mutex> guard(owner_->mutex_);
    if (!session_) {
        return ZARNI_ERR_NO_SESSION;
    }
    return session_->GetSimpleDHSecretKeyMD5(key16);
}

// Always answers ZARNI_ERR_NOT_SUPPORTED; the argument is ignored.
int ZarniSNGatewayCache::DisconnectLocalApp(int) { return ZARNI_ERR_NOT_SUPPORTED; }

int ZarniSNGatewayCache::PublishTopic(const char* topic, int qos, const char* data, unsigned length, bool encrypt,
                                      const unsigned char* key16)
{
    // Arguments are checked before the lock is taken. Frames larger than kMaxFrame are refused
    // with ZARNI_ERR_BAD_ARGUMENT.
    if (!topic || length > static_cast<unsigned>(ZarniMQTTSNTopicDecrypt::kMaxFrame)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(owner_->mutex_);
    return PublishTopicLocked(topic, qos, reinterpret_cast<const uint8_t*>(data), static_cast<int>(length), encrypt,
                              key16);
}

int ZarniSNGatewayCache::SubscribeTopic(const char* topic, int qos)
{
    if (!topic) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(owner_->mutex_);
    return SubscribeTopicLocked(topic, qos);
}

int ZarniSNGatewayCache::RegisterTopic(const char* topic)
{
    if (!topic) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(owner_->mutex_);
    return RegisterTopicLocked(topic);
}

int ZarniSNGatewayCache::RegisterFixedTopic(const char* topic, unsigned short topic_id)
{
    if (!topic) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(owner_->mutex_);
    return RegisterFixedTopicLocked(topic, topic_id);
}

int ZarniSNGatewayCache::SubscribeFixedTopic(const char* topic, int qos, unsigned short topic_id)
{
    if (!topic) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(owner_->mutex_);
    return SubscribeFixedTopicLocked(topic, qos, topic_id);
}

uint16_t ZarniSNGatewayCache::NextPacketIdLocked()
{
    // The low byte runs 1 to 254, wrapping from 254 back to 1, and the high byte is the gateway
    // id. With gateway 0x12 and counter 5 the next id is 0x1206; after 254 it is 0x1201.
    packet_counter_ = packet_counter_ >= 254 ? 1 : static_cast<uint8_t>(packet_counter_ + 1);
    if (gateway_id_ == 0) {
        XLOG_DEBUG("Gateway id is 0.");
    }
    return static_cast<uint16_t>((gateway_id_ << 8) | packet_counter_);
}

int ZarniSNGatewayCache::SendLocked(const std::vector<uint8_t>& datagram)
{
    // A negative SendBuffer result becomes ZARNI_ERR_SEND_FAILED; otherwise the result is passed
    // through unchanged.
    int rc = owner_->SendBuffer(datagram.data(), static_cast<int>(datagram.size()), &to_, sizeof to_);
    return rc < 0 ? ZARNI_ERR_SEND_FAILED : rc;
}

ZarniMQTTSNTopic* ZarniSNGatewayCache::FindLocked(std::vector<std::unique_ptr<ZarniMQTTSNTopic>>& list,
                                                  const std::string& name)
{
    // A linear search by exact name that returns the first match; names are kept unique by the add
    // paths below.
    for (auto& topic : list) {
        if (topic->GetTopicName() == name) {
            return topic.get();
        }
    }
    return nullptr;
}

ZarniMQTTSNTopic* ZarniSNGatewayCache::FindSubscribedByIdLocked(uint16_t topic_id)
{
    for (auto& topic : subscribed_) {
        // Matches only topics already in the subscribed state, so an entry still waiting for its
        // SUBACK is not chosen.
        if (topic->GetTopicId() == topic_id && topic->IsSubscribed()) {
            return topic.get();
        }
    }
    return nullptr;
}

int ZarniSNGatewayCache::SendSubscribeLocked(ZarniMQTTSNTopic& topic)
{
    MQTTSNSubscribe subscribe;
    subscribe.flags.qos = topic.GetTopicQOS();
    subscribe.msg_id = NextPacketIdLocked();
    subscribe.topic_name = topic.GetTopicName();
    // The packet id is stored on the topic so OnRecvSUBACKLocked can match the answer. The
    // SUBSCRIBING state is time-stamped so TopicSubRegCheckLocked can detect a timeout.
    topic.SetPacketId(subscribe.msg_id);
    std::vector<uint8_t> out;
    if (MQTTSNCodec::SerializeSubscribe(subscribe, out) < 0) {
        topic.SetTopicState(E_TOPIC_STATE_SUBSCRIBE_GIVEN_UP, NowMs());
        return ZARNI_ERR_ENCODE_FAILED;
    }
    if (SendLocked(out) < 0) {
        topic.SetTopicState(E_TOPIC_STATE_SUBSCRIBE_GIVEN_UP, NowMs());
        return ZARNI_ERR_SEND_FAILED;
    }
    topic.SetTopicState(E_TOPIC_STATE_SUBSCRIBING, NowMs());
    return 0;
}

int ZarniSNGatewayCache::SendRegisterLocked(ZarniMQTTSNTopic& topic)
{
    MQTTSNRegister reg;
    reg.msg_id = NextPacketIdLocked();
    reg.topic_name = topic.GetTopicName();
    topic.SetPacketId(reg.msg_id);
    std::vector<uint8_t> out;
    if (MQTTSNCodec::SerializeRegister(reg, out) < 0) {
        topic.SetTopicState(E_TOPIC_STATE_REGISTER_GIVEN_UP, NowMs());
        return ZARNI_ERR_ENCODE_FAILED;
    }
    if (SendLocked(out) < 0) {
        topic.SetTopicState(E_TOPIC_STATE_REGISTER_GIVEN_UP, NowMs());
        return ZARNI_ERR_SEND_FAILED;
    }
    topic.SetTopicState(E_TOPIC_STATE_REGISTERING, NowMs());
    return 0;
}

int ZarniSNGatewayCache::SubscribeTopicLocked(const std::string& name, int qos)
{
    // A repeated call is a no-op while the topic is subscribed or a SUBSCRIBE is in flight. Any
    // other state, such as timed out or given up, sends a new one. A full table gives
    // ZARNI_ERR_TOO_LARGE.
    ZarniMQTTSNTopic* topic = FindLocked(subscribed_, name);
    if (topic) {
        if (topic->IsSubscribed() || topic->GetTopicState() == E_TOPIC_STATE_SUBSCRIBING) {
            XLOG_DEBUG("%s subscribe topic %s already subscribed", Describe().c_str(), name.c_str());
            return 0;
        }
        XLOG_DEBUG("%s subscribe topic %s subscribe again~~", Describe().c_str(), name.c_str());
        return SendSubscribeLocked(*topic);
    }
    topic = AddLocked(subscribed_, name, 0, qos);
    return topic ? SendSubscribeLocked(*topic) : ZARNI_ERR_TOO_LARGE;
}

int ZarniSNGatewayCache::RegisterTopicLocked(const std::string& name)
{
    // The same rules as SubscribeTopicLocked, applied to the registered table.
    ZarniMQTTSNTopic* topic = FindLocked(registered_, name);
    if (topic) {
        if (topic->IsRegistered() || topic->GetTopicState() == E_TOPIC_STATE_REGISTERING) {
            XLOG_DEBUG("%s regist topic %s regist again~~", Describe().c_str(), name.c_str());
            return 0;
        }
        return SendRegisterLocked(*topic);
    }
    topic = AddLocked(registered_, name, 0, 1);
    return topic ? SendRegisterLocked(*topic) : ZARNI_ERR_TOO_LARGE;
}

int ZarniSNGatewayCache::SubscribeFixedTopicLocked(const std::string& name, int qos, uint16_t topic_id)
{
    // No message is sent. An existing entry, even one learned through SUBACK, takes the given id,
    // is marked fixed and becomes subscribed at once.
    ZarniMQTTSNTopic* topic = FindLocked(subscribed_, name);
    if (!topic) {
        topic = AddLocked(subscribed_, name, topic_id, qos);
    }
    if (!topic) {
        return ZARNI_ERR_TOO_LARGE;
    }
    topic->SetTopicId(topic_id);
    topic->SetFixed(true);
    topic->SetTopicState(E_TOPIC_STATE_SUBSCRIBED, NowMs());
    return 0;
}

int ZarniSNGatewayCache::RegisterFixedTopicLocked(const std::string& name, uint16_t topic_id)
{
    // The registered-table counterpart of SubscribeFixedTopicLocked: the given id is set directly
    // and no REGISTER goes out.
    ZarniMQTTSNTopic* topic = FindLocked(registered_, name);
    if (!topic) {
        topic = AddLocked(registered_, name, topic_id, 1);
    }
    if (!topic) {
        return ZARNI_ERR_TOO_LARGE;
    }
    topic->SetTopicId(topic_id);
    topic->SetFixed(true);
    topic->SetTopicState(E_TOPIC_STATE_REGISTERED, NowMs());
    return 0;
}

ZarniMQTTSNTopic* ZarniSNGatewayCache::AddLocked(std::vector<std::unique_ptr<ZarniMQTTSNTopic>>& list,
                                                 const std::string& name, uint16_t topic_id, int qos)
{
    // Each table is capped separately at kMaxTopicsPerConnection. New entries are tagged with the
    // current session's hex id, which CloseCurrentSessoin uses to remove them.
    if (static_cast<int>(list.size()) >= ZarniSNDeviceClient::kMaxTopicsPerConnection) {
        XLOG_WARN("%s topic table full, %s refused", Describe().c_str(), name.c_str());
        return nullptr;
    }
    list.push_back(std::make_unique<ZarniMQTTSNTopic>(ZarniMQTTSNTopic::kOwnerGateway, Describe(), 0, topic_id, name,
                                                      qos));
    if (session_) {
        list.back()->SetSession(session_->GetSessionIDHex());
    }
    return list.back().get();
}

void ZarniSNGatewayCache::TopicSubRegCheckLocked(int64_t now_ms)
{
    // Resends only topics that IsSubRegOvertime reports; each resend takes a new packet id, so a
    // late answer to the old one no longer matches.
    for (auto& topic : subscribed_) {
        if (topic->IsSubRegOvertime(now_ms)) {
            XLOG_INFO("%s ReSubscribe topic %s", Describe().c_str(), topic->GetTopicName().c_str());
            SendSubscribeLocked(*topic);
        }
    }
    for (auto& topic : registered_) {
        if (topic->IsSubRegOvertime(now_ms)) {
            XLOG_INFO("%s ReRegister topic %s", Describe().c_str(), topic->GetTopicName().c_str());
            SendRegisterLocked(*topic);
        }
    }
}

ZarniMQTTSNTopic* ZarniSNGatewayCache::OnRecvSUBACKLocked(uint16_t msg_id, uint16_t topic_id, uint8_t return_code)
{
    for (auto& topic : subscribed_) {
        // Matched by packet id and the SUBSCRIBING state. A rejection marks the topic given up and
        // returns null. Acceptance stores the gateway-assigned topic id.
        if (topic->GetPacketId() == msg_id && topic->GetTopicState() == E_TOPIC_STATE_SUBSCRIBING) {
            if (return_code != MQTTSN_RC_ACCEPTED) {
                topic->SetTopicState(E_TOPIC_STATE_SUBSCRIBE_GIVEN_UP, NowMs());
                return nullptr;
            }
            topic->SetTopicId(topic_id);
            topic->SetTopicState(E_TOPIC_STATE_SUBSCRIBED, NowMs());
            return topic.get();
        }
    }
    return nullptr;
}

ZarniMQTTSNTopic* ZarniSNGatewayCache::OnRecvREGACKLocked(uint16_t msg_id, uint16_t topic_id, uint8_t return_code)
{
    for (auto& topic : registered_) {
        // The registered-table counterpart of OnRecvSUBACKLocked, matching REGACK to a topic in
        // the REGISTERING state.
        if (topic->GetPacketId() == msg_id && topic->GetTopicState() == E_TOPIC_STATE_REGISTERING) {
            if (return_code != MQTTSN_RC_ACCEPTED) {
                topic->SetTopicState(E_TOPIC_STATE_REGISTER_GIVEN_UP, NowMs());
                return nullptr;
            }
            topic->SetTopicId(topic_id);
            topic->SetTopicState(E_TOPIC_STATE_REGISTERED, NowMs());
            return topic.get();
        }
    }
    return nullptr;
}

void ZarniSNGatewayCache::OpenSessionLocked(std::unique_ptr<ZarniMQTTSNSession> session)
{
    // The old session and its topics go first, so a new session never inherits topics named after
    // the previous one.
    CloseCurrentSessoin();
    session_ = std::move(session);
}

void ZarniSNGatewayCache::CloseCurrentSessoin()
{
    if (!session_) {
        return;
    }
    const std::string hex = session_->GetSessionIDHex();
    auto named = [&hex](const std::unique_ptr<ZarniMQTTSNTopic>& topic) {
        // A topic belongs to the session when it was tagged with its hex id or when its name
        // contains that id. The second test catches topics added before the session was set.
        return topic->GetSession() == hex || topic->GetTopicName().find(hex) != std::string::npos;
    };
    subscribed_.erase(std::remove_if(subscribed_.begin(), subscribed_.end(), named), subscribed_.end());
    registered_.erase(std::remove_if(registered_.begin(), registered_.end(), named), registered_.end());
    session_.reset();
}

bool ZarniSNGatewayCache::IsEqualToSession(const uint8_t* bytes, int length) const
{
    return session_ && session_->IsSession(bytes, length);
}

bool ZarniSNGatewayCache::IsEqualToSessionHex(const std::string& hex) const
{
    // The hex id is compared without regard to case, so upper- and lower-case forms of the same id
    // match.
    return session_ && ZarniCore_Utils::string_compare_no_case(session_->GetSessionIDHex(), hex);
}

int ZarniSNGatewayCache::PublishTopicLocked(const std::string& name, int qos, const uint8_t* data, int length,
                                            bool given_key, const uint8_t* key)
{
    // Publishing needs the connected state and a registered topic with a non-zero id.
    if (state_ != E_SN_GATEWAY_CONNECTED) {
        XLOG_WARN("ZarniSNGatewayCache %d, publish failure : not connected", gateway_id_);
        return ZARNI_ERR_NOT_CONNECTED;
    }
    ZarniMQTTSNTopic* topic = FindLocked(registered_, name);
    if (!topic || !topic->IsRegistered() || topic->GetTopicId() == 0) {
        XLOG_WARN("%s publish failure : topic %s not registered", Describe().c_str(), name.c_str());
        // An unregistered topic that timed out or was given up is registered again. This call
        // still fails, so the caller must publish again later.
        if (topic && (topic->GetTopicState() == E_TOPIC_STATE_REGISTER_TIMEOUT ||
                      topic->GetTopicState() == E_TOPIC_STATE_REGISTER_GIVEN_UP)) {
            SendRegisterLocked(*topic);
        }
        return ZARNI_ERR_TOPIC_NOT_REGISTERED;
    }
    // The frame is encrypted with the current session, which may be null, or with the given key.
    // An empty result counts as an encoding failure.
    ZarniMQTTSNTopicEncrypt frame(session_.get(), name.c_str(), data, length, given_key, key);
    if (frame.PayloadLen() == 0) {
        return ZARNI_ERR_ENCODE_FAILED;
    }
    MQTTSNPublish publish;
    publish.flags.qos = qos;
    // Fixed topics are sent as predefined topic ids, all others as normal ids learned from REGACK.
    publish.flags.topic_id_type = topic->IsFixed() ? MQTTSN_TOPIC_PREDEFINED : MQTTSN_TOPIC_NORMAL;
    publish.topic_id = topic->GetTopicId();
    publish.msg_id = NextPacketIdLocked();
    publish.data.assign(frame.Payload(), frame.Payload() + frame.PayloadLen());
    std::vector<uint8_t> out;
    if (MQTTSNCodec::SerializePublish(publish, out) < 0) {
        return ZARNI_ERR_ENCODE_FAILED;
    }
    int rc = SendLocked(out);
    // On success it returns the packet id, whose low byte is at least 1, so it is always positive.
    return rc < 0 ? rc : publish.msg_id;
}
