/*
 * Builds the TLS settings: the verify flag and the CA file path. They are either read back from
 * the property store or copied there from the gateway settings. Both paths pass the verify text
 * through SaysOff and replace an empty CA path with the default.
 */
#include "SettingKeys.h"
#include "ZarniTlsSettings.h"

#include <algorithm>
#include <cctype>

#include "GatewaySettings.h"
#include "Property.h"

namespace {

std::string Normalised(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = text.find_last_not_of(" \t\r\n");
    // Trims blanks and line ends and lower-cases the rest, so " OFF" with a trailing line break
    // becomes "off"; an all-blank text gives an empty word.
    std::string word = text.substr(first, last - first + 1);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

} // namespace

bool ZarniTlsSettings::SaysOff(const std::string& text)
{
    std::string word = Normalised(text);
    // Any other word keeps verification on, including "disabled" or an empty text.
    return word == "false" || word == "0" || word == "no" || word == "off";
}

ZarniTlsSettings ZarniTlsSettings::FromProperty()
{
    ZarniTlsSettings tls;
    Property* property = Property::GetInstance();
    std::string verify;
    property->GetProperty(PropertyKey::kCmTlsVerify, verify, "true");
    tls.verify = !SaysOff(verify);
    property->GetProperty(PropertyKey::kCmCaFile, tls.ca_file, kDefaultCaFile);
    // The default given to GetProperty covers only an absent property, so a property set to empty
    // text is caught here.
    if (tls.ca_file.empty()) {
        tls.ca_file = kDefaultCaFile;
    }
    return tls;
}

void ZarniTlsSettings::Publish(const GatewaySettings& settings)
{
    std::string verify;
    settings.GetApplicationSettings(SettingsKey::kTlsVerify, verify, "true");
    std::string ca_file;
    settings.GetApplicationSettings(SettingsKey::kCaCertFile, ca_file, kDefaultCaFile);
    Property* property = Property::GetInstance();
    property->SetProperty(PropertyKey::kCmTlsVerify, !SaysOff(verify));
    property->SetProperty(PropertyKey::kCmCaFile, ca_file.empty() ? std::string(kDefaultCaFile) : ca_file);
}
