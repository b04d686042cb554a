#pragma once

#include <string>

class GatewaySettings;

// How the servers of TLS links (the cloud MQTT broker, the HTTP API) are
// checked. Settings "TLSVerify" and "CACertFile" of section Application are
// published at start-up in the property store as "cm.tlsverify" ("true" or
// "false") and "cm.cafile". Verification is off only when a setting says so
// in so many words; anything unreadable keeps it on.
class ZarniTlsSettings {
public:
    static constexpr const char* kDefaultCaFile = "/etc/ssl/certs/ca-certificates.crt";

    bool verify = true;
    std::string ca_file = kDefaultCaFile;

    // From the property store, defaults where a property is absent.
    static ZarniTlsSettings FromProperty();
    // Reads the two settings and stores them in the property store.
    static void Publish(const GatewaySettings& settings);

    // Whether a setting's text switches verification off: "false", "0",
    // "no" or "off" in any case, blanks around ignored.
    static bool SaysOff(const std::string& text);
};
