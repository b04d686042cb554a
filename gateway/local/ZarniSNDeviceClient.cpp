/*
 * Runs the device side's connections to the apps that act as MQTT-SN gateways: the identity and
 * client id, the pairing table, connecting, the lookups the core uses, and the keep-alive loop. A
 * connection stays in live_ from ConnectGateway until ClientLoop or OnSNClientStopped takes it
 * out. Retire then keeps it in retired_, so raw app pointers already handed to the core stay valid
 * for a while. State is changed under mutex_. Core callbacks (Report, ReportSessionState and the
 * pairing events) are made only after the lock is released, from copies taken under it.
 */
#include "ZarniSNDeviceClient.h"

#include "MQTTSNCodec.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniResult.h"
#include "ZarniSNDeviceClientInternal.h"

using namespace sn_device_client_internal;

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

// Caller holds mutex_. The id is built once and then cached from product id, mac hex and device id
// in decimal; for example "P1", "AABB" and 7 hash the text "P1AABB7". Because client_id_ is filled
// only while it is empty, an identity set after the first call leaves the id unchanged.
std::string ZarniSNDeviceClient::ClientIdLocked()
{
    if (client_id_.empty()) {
        client_id_ = ZarniCore_Utils::md5_hex_16(ZarniCore_Utils::string_format(
            "%s%s%d", identity_.product_id.c_str(), identity_.mac_hex.c_str(), identity_.device_id));
        XLOG_INFO("ZarniSNDeviceClient create client id %s", client_id_.c_str());
    }
    return client_id_;
}

// The first call builds the id, so the reference returned always points at a filled client_id_.
const std::string& ZarniSNDeviceClient::GetMQTTSNClientID()
{
    std::lock_guard<std::mutex> guard(mutex_);
    ClientIdLocked();
    return client_id_;
}

// Pairing infos.

int ZarniSNDeviceClient::AddPairingInfo(uint16_t id, const uint8_t* signature, int length)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return pairings_.Add(id, signature, length);
}

int ZarniSNDeviceClient::DelPairingInfo(uint16_t id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return pairings_.Remove(id);
}

bool ZarniSNDeviceClient::FindPairingInfo(uint16_t id, ZarniPairingInfo* out)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return pairings_.Find(id, out);
}

void ZarniSNDeviceClient::ResetPairingInfo()
{
    std::lock_guard<std::mutex> guard(mutex_);
    pairings_.Clear();
}

int ZarniSNDeviceClient::GetPairingInfoCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return pairings_.Count();
}

// The order matters. kPairIdNext asks the core for an id, a signature is made, kPairIdCommit
// confirms the id, the entry goes into the table, and only then is the core asked to store it. If
// the core refuses, the entry is taken back out. No callback runs under mutex_.
int ZarniSNDeviceClient::QueryNewPairingInfo(ZarniPairingInfo** out)
{
    IZarniLocalDeviceCallback* callback = callback_;
    if (!out || !callback || pairing_on_ == 0) {
        return -2;
    }
    // A -1 passes through as "no id left". Any other value outside 1..65534 is -2, because the id
    // must fit a uint16_t and 0 and 65535 are excluded.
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
    // *out is taken before the move; the pointer keeps naming the same object once pairings_ owns
    // it.
    auto info = std::make_unique<ZarniPairingInfo>(static_cast<uint16_t>(id), signature, sizeof signature);
    *out = info.get();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pairings_.Insert(std::move(info));
    }
    if (callback->OnLocalPairEvent(IZarniLocalDeviceCallback::kPairEventNewInfo, **out) != 0) {
        // A pairing the store did not take would be gone at the next start,
        // and the app left with a signature no session opens with.
        XLOG_ERROR("ZarniSNDeviceClient pairing %d not stored, refused", id);
        std::lock_guard<std::mutex> guard(mutex_);
        pairings_.Remove(static_cast<uint16_t>(id));
        *out = nullptr;
        return -2;
    }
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
    // A connection in NEW or REFUSED is reused under the new gateway id. CONNECTING, CONNECTED and
    // a DISCONNECTED one that ClientLoop has not yet retired all count as existing.
    if (cache && cache->GetState() != E_SN_GATEWAY_NEW && cache->GetState() != E_SN_GATEWAY_REFUSED) {
        XLOG_DEBUG("%s Found exists gateway cache 0x%02X %s:%d", toString().c_str(), gateway_id, address.c_str(), port);
        return ZARNI_ERR_CONNECTION_EXISTS;
    }
    if (cache) {
        XLOG_INFO("%s Reconnect exists gateway cache in %s:%d", toString().c_str(), address.c_str(), port);
        cache->SetGatewayId(gateway_id);
    } else {
        // The limit applies only when a new entry would be added; reusing an entry never hits it.
        if (static_cast<int>(live_.size()) >= kMaxConnections) {
            XLOG_WARN("%s refuses gateway %s:%d: %d connections already", toString().c_str(), address.c_str(), port,
                      kMaxConnections);
            return ZARNI_ERR_TOO_LARGE;
        }
        cache = std::make_shared<ZarniSNGatewayCache>(this, gateway_id, address, port);
        live_.push_back(cache);
        XLOG_INFO("NewSNGateway validnum:%d, invalidnum:%d", static_cast<int>(live_.size()), 0);
    }
    // State and start time are set before the CONNECT is encoded and sent. If either step fails,
    // the entry stays CONNECTING and ClientLoop retires it after connect_timeout_ms_.
    cache->SetState(E_SN_GATEWAY_CONNECTING);
    cache->connect_started_ms = NowMs();
    MQTTSNConnect connect;
    connect.flags.clean_session = true;
    // The 30 s keep-alive told to the app matches the default ping interval of 30000 ms.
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

// The raw pointer outlives the lock only while live_ or retired_ still holds the connection.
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

// This is a snapshot. Connections added or retired after the copy are not reflected, but each one
// returned stays alive while the caller holds it.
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
    // Retire erases from live_ and shifts later entries down. An index taken from an earlier count
    // may name a different connection, or null.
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

// Connected apps get a DISCONNECT first. Then live_ and retired_ are emptied into gone. The last
// references drop when gone leaves scope after the lock is released, so connections are destroyed
// outside mutex_. No disconnect events are reported here.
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

// Only connections whose current session is a communication session receive the message. Each gets
// the template filled with its own session hex id. Per-connection send results are ignored and 0
// is returned.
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

// Fields are copied under the lock and the core is called without it. The caller's CachePtr keeps
// the connection alive, so cache.get() is valid for OnInterfaceLocalAppDisconnect.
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
    // A failed handshake marks the connection DISCONNECTED even with no callback set. The next
    // ClientLoop pass retires it and reports the disconnect.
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
    // Caller holds mutex_ and must not advance its index, because erase moves the next connection
    // into it. The connection goes into both lists: the caller's list is used to report after
    // unlocking, and retired_ keeps it alive.
    CachePtr cache = live_[index];
    XLOG_INFO("%s remove %s gateway 0x%02X %s:%d", toString().c_str(), why, cache->GetGatewayId(),
              cache->GetAddress().c_str(), cache->GetPort());
    live_.erase(live_.begin() + static_cast<long>(index));
    retired.push_back(cache);
    retired_.push_back(cache);
    // The oldest retired connections go first, each once nothing holds it.
    for (auto it = retired_.begin(); it != retired_.end() && static_cast<int>(retired_.size()) > kMaxRetired;) {
        // Pruning walks from the oldest entry and drops only those that no one else holds
        // (use_count 1), stopping once the size is back to kMaxRetired. With 129 entries, the
        // first unheld one goes and the loop ends. Entries still held are skipped, so the list can
        // stay above the limit; the one just retired is always held by the caller's list here.
        it = it->use_count() == 1 ? retired_.erase(it) : std::next(it);
    }
}

// Each pass retires DISCONNECTED connections, dead or overdue CONNECTED ones, and CONNECTING ones
// past the timeout. NEW and REFUSED entries are left in place.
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
                // OnConnack sets last_pong_ms, and so does each PINGRESP. With defaults, a pong at
                // t=0 is followed by pings at 30000 and 60000, and retirement at any pass after
                // 75000 without a pong.
                if (now - cache.last_pong_ms > dead_ms_) {
                    Retire(retired, i, "dead");
                    continue;
                }
                // OnConnack sets last_ping_sent_ms to the connect time, so the first ping goes a
                // full interval after CONNACK.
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
    // Reports are made after the lock is released. Every retired connection is reported with
    // ZARNI_ERR_DISCONNECT_TIMEOUT, whatever the reason.
    for (const CachePtr& cache : retired) {
        Report(cache, IZarniLocalDeviceCallback::kEventDisconnected, ZARNI_ERR_DISCONNECT_TIMEOUT);
    }
}
