#pragma once

#include <array>
#include <string>

// A local app's session with one sub-device, opened through the app's
// session with the gateway.
class ZarniSubDeviceLocalSession {
public:
    static constexpr size_t kIdLength = 8;
    static constexpr size_t kKeyLength = 16;

    // The ids and key are taken from the digest of the app session id, the
    // device's MAC bytes and a random number.
    ZarniSubDeviceLocalSession(const std::string& app_session_id, const std::string& mac_bytes);
    virtual ~ZarniSubDeviceLocalSession() = default;

    const std::string& GetAppSessionID() const { return app_session_id_; }
    const std::array<unsigned char, kIdLength>& GetSubSessionID() const { return sub_session_id_; }
    const std::array<unsigned char, kKeyLength>& GetSessionKey() const { return session_key_; }
    // The sub-session id in lower-case hex, the "{session_id}" of its topics.
    std::string GetSubSessionHex() const;

private:
    std::string app_session_id_;
    std::array<unsigned char, kIdLength> sub_session_id_{};
    std::array<unsigned char, kKeyLength> session_key_{};
};
