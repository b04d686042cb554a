// Sub-device sessions of local apps: the handshake that opens one, the
// topics it is spoken on, and the sub-device operations that carry its
// requests through the app's own session.

#include "IZarniLocalApp.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniGatewayCore.h"
#include "ZarniGatewayPayload.h"
#include "ZarniSubDevice.h"

namespace {

// Refusal codes of the handshake; 0 means the sub-session id and key were written to out.
constexpr uint8_t kHandshakeNoDevice = 1;
constexpr uint8_t kHandshakeOffline = 2;
constexpr uint8_t kHandshakeNoSession = 100;
constexpr int kSubDeviceOnline = 1;
// The topic range record that follows the device reference: frame type 1, a length of 4, then a
// two-byte first id and a two-byte count. A range offering fewer than 8 ids is ignored.
constexpr uint8_t kRangeFrameType = 1;
constexpr uint16_t kRangeLength = 4;
constexpr int kMinRangeIds = 8;
constexpr int kSessionTopicQos = 1;
constexpr int kPrepareDelayMs = 100;
constexpr int kMaxOperationSessionId = 9;
constexpr int kMaxPacketType = 103;

} // namespace

// Reads the device reference from in and requires the device online, the app to have a session,
// and room for one more sub-device session. It then writes the sub-session id and key into out.
// Topics are set up in one of two ways. Apps below protocol version 6, or with fixed_topics set,
// get them by name after a delay. Other apps get them bound to ids from the range that follows in
// the payload.
uint8_t ZarniGatewayCore::ProcessLocalTopicDeviceHandshake(IZarniLocalApp* app, XByteBuf& in, XByteBuf& out)
{
    if (!app) {
        XLOG_WARN("SUB_DEVICE HANDSHAKED loacl app obj is null!");
        return kHandshakeNoSession;
    }
    DevicePtr device;
    if (!ReadDeviceReference(in, device)) {
        return kHandshakeNoDevice;
    }
    if (device->GetSubDeviceState() != kSubDeviceOnline) {
        XLOG_WARN("SUB_DEVICE HANDSHAKED device %s is offline!", device->GetMacHex().c_str());
        return kHandshakeOffline;
    }
    const std::string app_session = LocalAppSessionId(app);
    if (app_session.empty()) {
        return kHandshakeNoSession;
    }
    // Each sub-device session takes topics on the app's connection, whose
    // table is bounded: one past the bound is refused here, not left
    // without its topics.
    if (!device->HoldsAppSession(app_session) &&
        sub_devices_.CountSessionsOfApp(app_session) >= kLocalAppSubDeviceSessionsMax) {
        XLOG_WARN("SUB_DEVICE HANDSHAKED app holds %d sub-device sessions already", kLocalAppSubDeviceSessionsMax);
        return kHandshakeNoSession;
    }
    std::shared_ptr<ZarniSubDeviceLocalSession> session;
    // A non-zero result or a null session both refuse with kHandshakeNoSession.
    if (device->QuerySessionInfo(app_session, session) != 0 || !session) {
        return kHandshakeNoSession;
    }
    // Id then key, with no length prefix. Once these are written the handshake answers 0, whatever
    // the topic step below does.
    out.WriteBytes(session->GetSubSessionID().data(), static_cast<int>(session->GetSubSessionID().size()));
    out.WriteBytes(session->GetSessionKey().data(), static_cast<int>(session->GetSessionKey().size()));

    ZarniCore_LocalApp info;
    app->GetLocalAppInfo(info);
    if (info.protocol_version < 6 || info.fixed_topics != 0) {
        PostTopicPreparation(device, app_session, session->GetSubSessionHex());
        return 0;
    }
    TakeSessionTopicRange(app, in, session->GetSubSessionHex());
    return 0;
}

// A read past the end, a wrong frame type or a wrong length only logs and returns, taking no
// topic. The handshake answer is already written by then.
void ZarniGatewayCore::TakeSessionTopicRange(IZarniLocalApp* app, XByteBuf& in, const std::string& sub_session_hex)
{
    const uint8_t frame_type = in.ReadByte();
    const uint16_t range_length = in.ReadUInt16();
    const uint16_t first = in.ReadUInt16();
    const uint16_t count = in.ReadUInt16();
    if (in.HasError()) {
        XLOG_WARN("SUB_DEVICE HANDSHAKED payload last len Error:%d", in.Remaining());
        return;
    }
    if (frame_type != kRangeFrameType) {
        XLOG_WARN("SUB_DEVICE HANDSHAKED FrameType Error:%d", frame_type);
        return;
    }
    if (range_length != kRangeLength) {
        XLOG_WARN("SUB_DEVICE HANDSHAKED TopicRangeLength Error:%d", range_length);
        return;
    }
    XLOG_INFO("Sub Device SessionHandshake TopicRange:%d-%d", first, first + count);
    // first + count is summed as int, so it cannot wrap. For example, first 0xFFF0 with count 16
    // gives 0x10000 and is refused.
    if (count < kMinRangeIds || first + count > 0xFFFF) {
        return;
    }
    for (const auto& topic : ZarniSubDevice::SessionAnswerTopics(sub_session_hex)) {
        // Each answer topic is registered at id first plus its offset; with first 200, offset 3
        // gives id 203.
        app->RegisterFixedTopic(topic.first.c_str(), static_cast<unsigned short>(first + topic.second));
    }
    for (const auto& topic : ZarniSubDevice::SessionRequestTopics(sub_session_hex)) {
        app->SubscribeFixedTopic(topic.first.c_str(), kSessionTopicQos,
                                 static_cast<unsigned short>(first + topic.second));
    }
}

// The app by its session id and the device by a token of the retries: either
// may be gone when the message comes.
void ZarniGatewayCore::PostTopicPreparation(const DevicePtr& device, const std::string& app_session,
                                            const std::string& sub_session_hex)
{
    // The token is a counter value carried in the message's void* argument, not an address. The
    // device goes into retries_ as a weak reference that TakeRetry redeems, and the names go into
    // preparations_ under the same token.
    uintptr_t token = 0;
    {
        std::lock_guard<std::mutex> guard(retry_mutex_);
        token = ++next_retry_;
        retries_[token] = device;
        preparations_[token] = TopicPreparation{app_session, sub_session_hex};
    }
    // If posting fails, both entries are removed so that no entry waits for a message that will
    // never come.
    if (PostMessageDelay(kMsgPrepareSubDeviceTopic, kPrepareDelayMs, reinterpret_cast<void*>(token)) != 0) {
        std::lock_guard<std::mutex> guard(retry_mutex_);
        retries_.erase(token);
        preparations_.erase(token);
    }
}

// Takes the preparation and then the device for the token, each erased as it is read, so each
// token is handled at most once.
void ZarniGatewayCore::OnPrepareSubDeviceTopic(void* token)
{
    TopicPreparation preparation;
    {
        std::lock_guard<std::mutex> guard(retry_mutex_);
        auto found = preparations_.find(reinterpret_cast<uintptr_t>(token));
        if (found == preparations_.end()) {
            return;
        }
        preparation = found->second;
        preparations_.erase(found);
    }
    DevicePtr device = TakeRetry(token);
    const auto app = LocalAppBySession(preparation.app_session);
    // The app is looked up again by session id, and the sub-session must still be on the device,
    // since any of these may have gone during the delay.
    if (!device || !app || !device->FindSession(preparation.sub_session_hex)) {
        XLOG_INFO("Prepare SubDevice Topic skipped: the app or the device is gone");
        return;
    }
    XLOG_INFO("Prepare %s SubDevice Topic!", device->GetMacHex().c_str());
    // Request topics are subscribed and answer topics registered by name: the same split as the
    // fixed-id path, without ids.
    for (const auto& topic : ZarniSubDevice::SessionRequestTopics(preparation.sub_session_hex)) {
        app->SubscribeTopic(topic.first.c_str(), kSessionTopicQos);
    }
    for (const auto& topic : ZarniSubDevice::SessionAnswerTopics(preparation.sub_session_hex)) {
        app->RegisterTopic(topic.first.c_str());
    }
}

// Parses a one-byte id length (at most 9), the id, a two-byte payload length, a two-byte packet
// type (at most 103), a two-byte packet length and the packet. It then hands the packet to the
// sub-device that holds that session id, in hex.
void ZarniGatewayCore::OnRecvTopicSubDeviceOperation(int payload_type, const unsigned char* payload, int length)
{
    XLOG_DEBUG("ZarniGatewayCore::OnRecvTopicSubDeviceOperation payload_type:%d payload_len:%d", payload_type, length);
    // The header alone is 1 + id + 2 + 2 + 2 bytes, so a one-byte id with an empty packet totals 8
    // and is refused here.
    if (length <= 8) {
        XLOG_WARN("payload len error![%d]", length);
        return;
    }
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    const int id_length = in.ReadByte();
    if (id_length > kMaxOperationSessionId || id_length >= length) {
        XLOG_WARN("session_id len error![%d]", id_length);
        return;
    }
    const unsigned char* id = in.ReadBytes(id_length);
    const int packet_payload_length = in.ReadUInt16();
    if (in.HasError() || packet_payload_length > length - id_length) {
        XLOG_WARN("packet payload len error![%d]", packet_payload_length);
        return;
    }
    const int packet_type = in.ReadUInt16();
    if (in.HasError() || packet_type > kMaxPacketType) {
        XLOG_WARN("packet type error![%d]", packet_type);
        return;
    }
    const int packet_length = in.ReadUInt16();
    const int left = in.Remaining();
    // The packet length must fit both the declared payload length and the bytes actually left, so
    // the read below stays inside the buffer.
    if (in.HasError() || packet_length > packet_payload_length || packet_length > left) {
        XLOG_WARN("packet len error![%d]", packet_length);
        return;
    }
    const unsigned char* packet = in.ReadBytes(packet_length);
    const std::string sub_session_hex = id ? ZarniCore_Utils::GetBufHex(id, id_length, false, true) : std::string();
    DevicePtr device;
    if (!sub_devices_.FindSubDeviceByLocalSessionID(sub_session_hex, &device, nullptr) || !device) {
        XLOG_WARN("OnRecvTopicSubDeviceOperation not found subdevice:%d", packet_type);
        return;
    }
    XLOG_DEBUG("OnRecvTopicSubDeviceOperation packet_type:%d", packet_type);
    device->OnRecvLocalSessionMessage(sub_session_hex, packet_type, packet, packet_length);
}
