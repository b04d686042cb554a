/*
 * Keeps one local session per local app on a sub-device and answers the requests those apps send
 * through it. Sessions sit in sessions_, keyed by the hex of the app session id; QuerySessionInfo
 * creates them on first use, and later lookups find them by their sub-session hex. An incoming
 * message goes from the topic-level OnRecvLocalMessage to the session-level one, which decrypts it
 * with a key derived from the session key. OnRecvLocalSessionMessage then picks the set, read,
 * probe or ticket answer by topic type, wraps it with BuildOperationResult and publishes it
 * through the host. mutex_ guards the map and is not held while the host or a caller's predicate
 * runs.
 */
#include "ZarniSubDevice.h"

#include <algorithm>

#include "ISubDeviceHost.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"

namespace {

// A (32 bits) and M (16 bits) that open every session request.
constexpr int kRequestHeadLength = 6;
// The probe's head, the unexamined byte and the count.
constexpr int kProbeHeadLength = kRequestHeadLength + 2;

// Puts the sub-session hex where the pattern has "{session_id}"; for example
// "$zarni/device/{session_id}/reset" with "ab12" gives "$zarni/device/ab12/reset".
std::string SessionTopic(const char* pattern, const std::string& sub_session_hex)
{
    std::string topic = pattern;
    ZarniCore_Utils::string_replace(topic, "{session_id}", sub_session_hex);
    return topic;
}

// Sessions are kept by the app session id in lower-case hex.
std::string SessionKey(const std::string& app_session_id)
{
    return ZarniCore_Utils::GetBufHex(reinterpret_cast<const unsigned char*>(app_session_id.data()),
                                      static_cast<int>(app_session_id.size()), false, true);
}

} // namespace

// Local sessions

int ZarniSubDevice::QuerySessionInfo(const std::string& app_session_id,
                                     std::shared_ptr<ZarniSubDeviceLocalSession>& session)
{
    // Only ids of exactly kIdLength are accepted. Any other length is reported as no session and
    // creates no entry.
    if (app_session_id.size() != ZarniSubDeviceLocalSession::kIdLength) {
        XLOG_ERROR("QuerySessionInfo local session is not exists!");
        return ZARNI_ERR_NO_SESSION;
    }
    const std::string key = SessionKey(app_session_id);
    std::vector<unsigned char> mac(GetMacPtrLen());
    int length = static_cast<int>(mac.size());
    GetMacPtr(mac.data(), length);
    // The lookup and the insert happen under one lock, so two callers with the same app session
    // share one session instead of each getting their own.
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = sessions_.find(key);
    // A repeated query returns the existing session, which keeps the sub-session hex it was given
    // when it was created.
    if (found != sessions_.end()) {
        session = found->second;
        XLOG_INFO("QuerySessionInfo find sub_session exists:%s", session->GetSubSessionHex().c_str());
        return 0;
    }
    // Only the first length bytes of the MAC buffer are used, and a negative length gives an empty
    // MAC string.
    session = std::make_shared<ZarniSubDeviceLocalSession>(
        app_session_id, std::string(mac.begin(), mac.begin() + std::max(0, length)));
    sessions_[key] = session;
    XLOG_INFO("QuerySessionInfo new sub_session:%s", session->GetSubSessionHex().c_str());
    return 0;
}

// Scans every session and compares sub-session hex without regard to case. The first match in key
// order is returned, or nullptr when nothing matches.
std::shared_ptr<ZarniSubDeviceLocalSession> ZarniSubDevice::FindSession(const std::string& sub_session_hex)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& entry : sessions_) {
        if (ZarniCore_Utils::string_compare_no_case(entry.second->GetSubSessionHex(), sub_session_hex)) {
            return entry.second;
        }
    }
    return nullptr;
}

bool ZarniSubDevice::HoldsAppSession(const std::string& app_session_id)
{
    const std::string key = SessionKey(app_session_id);
    std::lock_guard<std::mutex> guard(mutex_);
    return sessions_.count(key) > 0;
}

// Returns true only when an entry was removed. Holders of the session's shared_ptr keep the object
// alive after it leaves the map.
bool ZarniSubDevice::CloseAppSession(const std::string& app_session_id)
{
    const std::string key = SessionKey(app_session_id);
    std::lock_guard<std::mutex> guard(mutex_);
    return sessions_.erase(key) > 0;
}

// The app session ids are copied under the lock and gone runs only after it is released, so the
// predicate may call back into this device without blocking on mutex_. Each id is then closed by
// its own CloseAppSession, so a session that another thread removed in between is not counted.
int ZarniSubDevice::CloseSessionsWhere(const std::function<bool(const std::string&)>& gone)
{
    std::vector<std::string> app_sessions;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& entry : sessions_) {
            app_sessions.push_back(entry.second->GetAppSessionID());
        }
    }
    int dropped = 0;
    for (const std::string& app_session : app_sessions) {
        if (gone(app_session) && CloseAppSession(app_session)) {
            ++dropped;
        }
    }
    return dropped;
}

void ZarniSubDevice::ClearSessions()
{
    std::lock_guard<std::mutex> guard(mutex_);
    sessions_.clear();
}

size_t ZarniSubDevice::GetSessionCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return sessions_.size();
}

// Copies the sessions under the lock and asks the host outside it. With no host the result is
// empty.
std::vector<std::shared_ptr<ZarniSubDeviceLocalSession>> ZarniSubDevice::ConnectedSessions()
{
    std::vector<std::shared_ptr<ZarniSubDeviceLocalSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& entry : sessions_) {
            sessions.push_back(entry.second);
        }
    }
    std::vector<std::shared_ptr<ZarniSubDeviceLocalSession>> connected;
    for (const auto& session : sessions) {
        if (host_ && host_->IsLocalAppConnected(session->GetAppSessionID())) {
            connected.push_back(session);
        }
    }
    return connected;
}

// The four request topics of one sub-session. Each topic, with the sub-session filled in, is
// paired with its topic type number.
std::vector<std::pair<std::string, int>> ZarniSubDevice::SessionRequestTopics(const std::string& sub_session_hex)
{
    return {{SessionTopic("$zarni/device/{session_id}/reset", sub_session_hex), 1},
            {SessionTopic("$zarni/device/{session_id}/datapoint/set", sub_session_hex), 3},
            {SessionTopic("$zarni/device/{session_id}/datapoint/get", sub_session_hex), 4},
            {SessionTopic("$zarni/device/{session_id}/ticket/get", sub_session_hex), 5}};
}

// The four answer topics of one sub-session, paired the same way as the request topics.
std::vector<std::pair<std::string, int>> ZarniSubDevice::SessionAnswerTopics(const std::string& sub_session_hex)
{
    return {{SessionTopic("$zarni/device/{session_id}/datapoint/sync", sub_session_hex), 2},
            {SessionTopic("$zarni/device/{session_id}/datapoint/set/result", sub_session_hex), 7},
            {SessionTopic("$zarni/device/{session_id}/datapoint/get/result", sub_session_hex), 8},
            {SessionTopic("$zarni/device/{session_id}/ticket/get/result", sub_session_hex), 9}};
}

// The ciphertext must be non-empty, at most kMaxDecryptedLength and a whole number of blocks. The
// key is the MD5 of the session key. In the plain text, bytes 2 and 3 hold a big-endian payload
// length n, and the payload starts at byte 4; anything after it is dropped. Example: 16 plain
// bytes with 0x00 0x05 at bytes 2–3 give n 5 and payload bytes 4..8. An n of 0, or any n above 12,
// is refused.
bool ZarniSubDevice::SubDeviceTopicDecrypt(const ZarniSubDeviceLocalSession& session, const unsigned char* data,
                                           int length, std::vector<unsigned char>& payload)
{
    if (!data || length <= 0 || length > kMaxDecryptedLength || length % ZarniCore_Utils::kBlockSize != 0) {
        return false;
    }
    unsigned char key[ZarniSubDeviceLocalSession::kKeyLength];
    ZarniCore_Utils::MD5Bytes(session.GetSessionKey().data(), session.GetSessionKey().size(), key);
    std::vector<unsigned char> plain(static_cast<size_t>(length));
    int plain_length = 0;
    if (ZarniCore_Utils::AES128Decrypt(data, length, key, plain.data(), length, plain_length) < 0 ||
        plain_length < 4) {
        return false;
    }
    int n = (plain[2] << 8) | plain[3];
    if (n == 0 || n > plain_length - 4) {
        XLOG_ERROR("payload_decrypted_len_[%d] is error!", n);
        return false;
    }
    payload.assign(plain.begin() + 4, plain.begin() + 4 + n);
    return true;
}

// Opening an app session creates nothing here; a device's session is made by QuerySessionInfo.
void ZarniSubDevice::OnLocalAppSessionOpen(const std::string&) {}

// Returns 1 without answering for an unknown topic, for an info get and for a topic without a
// sub-session hex.
int ZarniSubDevice::OnRecvLocalMessage(const std::string& topic, int topic_type, const std::string& sub_session_hex,
                                       const unsigned char* data, int length)
{
    if (topic_type == E_LOCAL_OTHER) {
        XLOG_WARN("ZarniSubDevice::OnRecvLocalMessage can't get topic type with topic name %s", topic.c_str());
        return 1;
    }
    if (topic_type == E_LOCAL_INFO_GET) {
        return 1;
    }
    if (sub_session_hex.empty()) {
        XLOG_WARN("ZarniSubDevice::OnRecvLocalMessage can't get topic session id with topic name %s", topic.c_str());
        return 1;
    }
    return OnRecvLocalMessage(sub_session_hex, topic_type, data, length);
}

int ZarniSubDevice::OnRecvLocalMessage(const std::string& sub_session_hex, int topic_type, const unsigned char* data,
                                       int length)
{
    // Returns ZARNI_ERR_NO_SESSION for an unknown sub-session and 1 when decryption fails. The
    // session is looked up again after decryption, so one closed in between also yields
    // ZARNI_ERR_NO_SESSION.
    std::shared_ptr<ZarniSubDeviceLocalSession> session = FindSession(sub_session_hex);
    if (!session) {
        XLOG_WARN("ZarniSubDevice::OnRecvLocalMessage find sub session with topic name %s", sub_session_hex.c_str());
        return ZARNI_ERR_NO_SESSION;
    }
    std::vector<unsigned char> payload;
    if (!SubDeviceTopicDecrypt(*session, data, length, payload)) {
        XLOG_WARN("ZarniSubDevice Topic %s payload is NULL", sub_session_hex.c_str());
        return 1;
    }
    return OnRecvLocalSessionMessage(sub_session_hex, topic_type, payload.data(), static_cast<int>(payload.size()));
}

// Layout: the type; a total length; the sub-session hex with a one-byte length; m + 4; the topic
// type; m; then the answer. The total counts every byte after its own field. Example with h 32 and
// m 10: total 1+32+2+2+2+10 = 49, inner length 2+2+10 = 14. An empty vector comes back when h does
// not fit one byte or the total does not fit 16 bits.
std::vector<unsigned char> ZarniSubDevice::BuildOperationResult(const std::string& sub_session_hex, int topic_type,
                                                                const XByteBuf& answer)
{
    const int h = static_cast<int>(sub_session_hex.size());
    const int m = answer.BufferLen();
    if (h > 0xFF || h + m + 7 > 0xFFFF) {
        return {};
    }
    XByteBuf out;
    out.WriteInt16(kOperationResultType);
    out.WriteInt16(static_cast<int16_t>(h + m + 7));
    out.WriteUTFOneByteLen(sub_session_hex);
    out.WriteInt16(static_cast<int16_t>(m + 4));
    out.WriteInt16(static_cast<int16_t>(topic_type));
    out.WriteInt16(static_cast<int16_t>(m));
    out.WriteXBytes(answer);
    return std::vector<unsigned char>(out.BufferPtr(), out.BufferPtr() + out.BufferLen());
}

// Always returns 0, so an answer is sent even when the set is refused: not-ready, type-mismatch,
// applied or failed.
int ZarniSubDevice::AnswerLocalSet(const unsigned char* payload, int length, XByteBuf& answer)
{
    if (state_ != E_STATE_ONLINE) {
        answer.WriteByte(kLocalSetNotReady);
        return 0;
    }
    // The datapoints start after the 6-byte head. The caller has already ensured at least one byte
    // follows it.
    int rc = OnRecvDeviceDataPoint(payload + kRequestHeadLength, length - kRequestHeadLength);
    if (rc == ZARNI_ERR_DATA_TYPE_INVALID) {
        XLOG_ERROR("DataPointSet:ERROR!DATATYPE INVALID!!!!");
        answer.WriteByte(kLocalSetTypeMismatch);
        return 0;
    }
    answer.WriteByte(rc == 0 ? kLocalSetApplied : kLocalSetFailed);
    return 0;
}

// Probe request: a 6-byte head, one byte that is not examined, a count at byte 7, then count
// one-byte indexes. Example: length 11 with count 3 passes 11 >= 3 + 8 and reads indexes from
// bytes 8..10. A short probe returns 1, and then no answer is published.
int ZarniSubDevice::AnswerLocalRead(const unsigned char* payload, int length, bool probe, XByteBuf& answer)
{
    std::vector<int> indexes;
    if (probe) {
        if (length < kProbeHeadLength) {
            return 1;
        }
        int count = payload[kProbeHeadLength - 1];
        if (length < count + kProbeHeadLength) {
            return 1;
        }
        indexes.assign(payload + kProbeHeadLength, payload + kProbeHeadLength + count);
    }
    answer.WriteByte(0);
    answer.WriteByte(kReportFlag);
    // Like a cloud read, only values the device's side gave are answered.
    if (!probe) {
        WriteKnownEntries(answer);
        return 0;
    }
    // The datapoint set and known_ are read under mutex_. Indexes missing from known_ are skipped
    // without error, and a repeated index is written once per occurrence.
    std::lock_guard<std::mutex> guard(mutex_);
    const XDeviceDataPoint& points = GetDeviceDataPoint();
    for (int index : indexes) {
        if (known_.count(index) != 0) {
            points.DeviceDataPointV2(index, answer);
        }
    }
    return 0;
}

int ZarniSubDevice::AnswerLocalTicket(const unsigned char* payload, int, XByteBuf& answer)
{
    ZarniCore_DeviceTicket record;
    uint32_t ticket = IssueCappedTicket(record);
    // Only M leads the ticket answer.
    answer.Clear();
    answer.WriteBytes(payload + 4, 2);
    answer.WriteByte(0);
    answer.WriteByte(4);
    answer.WriteUInt32(ticket);
    return 0;
}

int ZarniSubDevice::OnRecvLocalSessionMessage(const std::string& sub_session_hex, int topic_type,
                                              const unsigned char* payload, int length)
{
    std::shared_ptr<ZarniSubDeviceLocalSession> session = FindSession(sub_session_hex);
    if (!session) {
        XLOG_WARN("ZarniSubDevice::OnRecvLocalMessage find sub session with topic name %s", sub_session_hex.c_str());
        return ZARNI_ERR_NO_SESSION;
    }
    // A request must hold the 6-byte head and at least one byte more. The answer starts by echoing
    // that head.
    if (!payload || length < kRequestHeadLength + 1) {
        XLOG_WARN("ZarniSubDevice Topic %s payload len %d is invalid", sub_session_hex.c_str(), length);
        return 1;
    }
    XByteBuf answer;
    answer.WriteBytes(payload, kRequestHeadLength);
    int rc;
    int answer_type;
    switch (topic_type) {
    case E_LOCAL_SET:
        rc = AnswerLocalSet(payload, length, answer);
        answer_type = E_LOCAL_SET_RESULT;
        break;
    case E_LOCAL_GET:
        rc = AnswerLocalRead(payload, length, false, answer);
        answer_type = E_LOCAL_GET_RESULT;
        break;
    case E_LOCAL_PROBE:
        rc = AnswerLocalRead(payload, length, true, answer);
        answer_type = E_LOCAL_PROBE_RESULT;
        break;
    case E_LOCAL_TICKET:
        rc = AnswerLocalTicket(payload, length, answer);
        answer_type = E_LOCAL_TICKET_RESULT;
        break;
    default:
        XLOG_WARN("ZarniSubDevice recv unknow topic payload_type:%d payload len %d", topic_type, length);
        return 1;
    }
    // A non-zero rc sends nothing and is returned as is. With no host, the built answer is dropped
    // and 0 is returned.
    if (rc != 0 || !host_) {
        return rc;
    }
    return host_->PublishToLocalApp(session->GetAppSessionID(),
                                    BuildOperationResult(session->GetSubSessionHex(), answer_type, answer));
}
