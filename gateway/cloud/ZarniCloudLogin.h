#pragma once

#include <string>

// How a device presents itself to the platform's broker: its address, the
// MQTT client identifier and the credentials of its login kind.
class ZarniCloudLogin {
public:
    enum eLoginKind {
        E_LOGIN_PRODUCT_KEY = 1,
        E_LOGIN_CERTIFICATE = 2,
    };

    struct Credentials {
        int kind = E_LOGIN_PRODUCT_KEY;
        std::string userName;
        std::string password;
    };

    // The device's detected mode for which the identifier carries "V:1".
    static constexpr int kDefaultDetectedMode = 5;

    // "tcp://host:port", or "ssl://host:port" with TLS.
    static std::string ServerAddress(const std::string& host, int port, bool ssl);
    // "X:DEVICE;A:2;V:1;" for detected mode 5, "V:2" for any other; "A:3"
    // with certificate credentials.
    static std::string MqttClientIdentifier(int detected_mode, bool certificate);
    // Certificate login when both certificate texts are set: the id and the
    // upper-case MD5 hex of id followed by key. Otherwise product-key login:
    // the product id and the lower-case MD5 hex of product id followed by
    // product key.
    static Credentials MakeCredentials(const std::string& product_id, const std::string& product_key,
                                       const std::string& certification_id, const std::string& certification_key);
    static bool UsesCertificate(const std::string& certification_id, const std::string& certification_key);
    // The gateway's local identity: the 16-character lower-case MD5 text of
    // product id, MAC text and client number written one after the other.
    static std::string DeviceClientId(const std::string& product_id, const std::string& mac_hex, int client_number);
};
