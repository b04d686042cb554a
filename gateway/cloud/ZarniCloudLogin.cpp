/*
 * Builds what a device sends when it logs in to the broker: the server address, the client
 * identifier and the credentials. The credentials depend on whether both certificate texts are
 * set. It also derives the gateway's local client id from its identity.
 */
#include "ZarniCloudLogin.h"

#include <algorithm>
#include <cctype>

#include "ZarniCore_Utils.h"

std::string ZarniCloudLogin::ServerAddress(const std::string& host, int port, bool ssl)
{
    return ZarniCore_Utils::string_format(ssl ? "ssl://%s:%d" : "tcp://%s:%d", host.c_str(), port);
}

std::string ZarniCloudLogin::MqttClientIdentifier(int detected_mode, bool certificate)
{
    return ZarniCore_Utils::string_format("X:DEVICE;A:%d;V:%d;", certificate ? 3 : 2,
                                          detected_mode == kDefaultDetectedMode ? 1 : 2);
}

bool ZarniCloudLogin::UsesCertificate(const std::string& certification_id, const std::string& certification_key)
{
    return !certification_id.empty() && !certification_key.empty();
}

ZarniCloudLogin::Credentials ZarniCloudLogin::MakeCredentials(const std::string& product_id,
                                                              const std::string& product_key,
                                                              const std::string& certification_id,
                                                              const std::string& certification_key)
{
    Credentials credentials;
    // If either certificate text is empty, product-key login is used.
    if (!UsesCertificate(certification_id, certification_key)) {
        credentials.kind = E_LOGIN_PRODUCT_KEY;
        credentials.userName = product_id;
        credentials.password = ZarniCore_Utils::md5_hex_32(product_id + product_key);
        return credentials;
    }
    credentials.kind = E_LOGIN_CERTIFICATE;
    credentials.userName = certification_id;
    credentials.password = ZarniCore_Utils::md5_hex_32(certification_id + certification_key);
    // Only the certificate password is upper-cased. Each char goes through unsigned char so that
    // toupper never sees a negative value.
    std::transform(credentials.password.begin(), credentials.password.end(), credentials.password.begin(),
                   [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return credentials;
}

std::string ZarniCloudLogin::DeviceClientId(const std::string& product_id, const std::string& mac_hex,
                                            int client_number)
{
    // The client number is appended as decimal text, so client number 0 appends "0" before
    // hashing.
    return ZarniCore_Utils::md5_hex_16(product_id + mac_hex + std::to_string(client_number));
}
