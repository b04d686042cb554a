/*
 * Keeps what the gateway remembers about one MQTT-SN client. That covers its address and port, its
 * keep-alive, its subscribed and registered topic ids by name, its gateway mode and at most one
 * open session. Opening or closing a session drops the topics whose names carry that session's hex
 * id. Both maps stay bounded by kMaxTopics, and a result of 0 stands for a topic that was not
 * stored.
 */
#include "ZarniSNClientCache.h"

#include <arpa/inet.h>

#include <utility>

#include "ZarniCore_Utils.h"

ZarniSNClientCache::ZarniSNClientCache(std::string client_id, const sockaddr_in& from, uint16_t keep_alive_seconds,
                                       int64_t now_ms)
    : client_id_(std::move(client_id)),
      port_(ntohs(from.sin_port)),
      to_(from),
      keep_alive_seconds_(keep_alive_seconds),
      last_seen_ms_(now_ms)
{
    // The address text is built once here, for toString.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    address_ = text;
}

bool ZarniSNClientCache::IsFrom(const sockaddr_in& from) const
{
    // Port and address are compared in network byte order, so no conversion is needed.
    return from.sin_port == to_.sin_port && from.sin_addr.s_addr == to_.sin_addr.s_addr;
}

uint16_t ZarniSNClientCache::AddSubscribed(const std::string& name, uint16_t topic_id, bool fixed)
{
    auto it = subscribed_.find(name);
    if (it != subscribed_.end()) {
        // A name already present keeps its first id and fixed flag; the new values are ignored.
        return it->second.id;
    }
    if (static_cast<int>(subscribed_.size()) >= kMaxTopics || name.size() > kMaxTopicName) {
        // 0 is answered when the map is full or the name is too long.
        return 0;
    }
    subscribed_[name] = Topic{topic_id, fixed};
    return topic_id;
}

uint16_t ZarniSNClientCache::AddRegistered(const std::string& name, uint16_t topic_id)
{
    auto it = registered_.find(name);
    if (it != registered_.end()) {
        return it->second;
    }
    if (static_cast<int>(registered_.size()) >= kMaxTopics || name.size() > kMaxTopicName) {
        return 0;
    }
    registered_[name] = topic_id;
    return topic_id;
}

uint16_t ZarniSNClientCache::SubscribedId(const std::string& name, bool* fixed) const
{
    auto it = subscribed_.find(name);
    if (it == subscribed_.end()) {
        return 0;
    }
    if (fixed) {
        *fixed = it->second.fixed;
    }
    return it->second.id;
}

std::string ZarniSNClientCache::RegisteredName(uint16_t topic_id) const
{
    // A linear search over the map. If two names share an id, the name that sorts first is
    // returned; no match gives an empty string.
    for (const auto& entry : registered_) {
        if (entry.second == topic_id) {
            return entry.first;
        }
    }
    return std::string();
}

void ZarniSNClientCache::DropTopicsOf(const std::string& session_hex)
{
    for (auto it = subscribed_.begin(); it != subscribed_.end();) {
        // Any topic whose name contains the session hex anywhere is removed.
        it = it->first.find(session_hex) != std::string::npos ? subscribed_.erase(it) : std::next(it);
    }
    for (auto it = registered_.begin(); it != registered_.end();) {
        it = it->first.find(session_hex) != std::string::npos ? registered_.erase(it) : std::next(it);
    }
}

void ZarniSNClientCache::OpenSession(std::unique_ptr<ZarniMQTTSNSession> session)
{
    // The old session's topics go before the new session is kept.
    CloseCurrentSession();
    session_ = std::move(session);
}

void ZarniSNClientCache::CloseCurrentSession()
{
    if (session_) {
        DropTopicsOf(session_->GetSessionIDHex());
    }
    session_.reset();
}

void ZarniSNClientCache::SetGatewayMode(uint8_t mode, uint8_t slave_mark, uint16_t ptp_port)
{
    // Stored as given, without checks.
    gateway_mode_ = mode;
    slave_mark_ = slave_mark;
    ptp_port_ = ptp_port;
}

std::string ZarniSNClientCache::toString() const
{
    return ZarniCore_Utils::string_format("ZarniSNClientCache %s(%s:%d)", client_id_.c_str(), address_.c_str(), port_);
}
