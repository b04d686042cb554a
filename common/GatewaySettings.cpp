/*
 * Reads the gateway's configuration from two INI files, user.ini and settings.ini, parsed when the
 * object is built and located by the directory rule in ConfigDirectory. Each getter picks a
 * section and a reader and forwards to INIReader. Integer reads are narrowed to int. User values
 * come from user.ini only while that file parsed without error.
 */
#include "GatewaySettings.h"

#include <climits>

#include "Property.h"
#include "SettingKeys.h"
#include "XLog.h"

namespace {

constexpr int kDefaultLogLevel = XLOG_LEVEL_DEBUG;

// Narrows INIReader's long results by clamping rather than truncating: with a 64-bit long,
// 3000000000 gives INT_MAX and -3000000000 gives INT_MIN.
int ToInt(long value)
{
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

} // namespace

// Reads the properties once, at construction, so later property changes do not move an existing
// object's files.
GatewaySettings::GatewaySettings() : GatewaySettings(ConfigDirectoryFromProperty()) {}

GatewaySettings::GatewaySettings(const std::string& config_dir)
    : settings_(config_dir + "/" + kSettingsFile), user_(config_dir + "/" + kUserFile)
{
}

std::string GatewaySettings::ConfigDirectory(const std::string& app_path, const std::string& config_path)
{
    if (!config_path.empty()) {
        return config_path;
    }
    // Examples: ("", "") gives "./conf", ("/opt/gw", "") gives "/opt/gw/conf", and any non-empty
    // config path is used as it is, without "/conf" appended.
    return (app_path.empty() ? std::string(".") : app_path) + "/conf";
}

std::string GatewaySettings::ConfigDirectoryFromProperty()
{
    Property* property = Property::GetInstance();
    std::string app_path;
    std::string config_path;
    property->GetProperty(PropertyKey::kAppPath, app_path, ".");
    property->GetProperty(PropertyKey::kConfigPath, config_path, "");
    return ConfigDirectory(app_path, config_path);
}

// Looks up the properties again on each call, so the path follows their current values.
std::string GatewaySettings::SettingsFilePath() { return ConfigDirectoryFromProperty() + "/" + kSettingsFile; }

std::string GatewaySettings::UserFilePath() { return ConfigDirectoryFromProperty() + "/" + kUserFile; }

int GatewaySettings::ReadString(const INIReader& reader, const char* section, const std::string& name,
                                std::string& out, const std::string& default_value)
{
    out = reader.Get(section, name, default_value);
    // The length is that of the value returned, default included, so 0 means an empty value or an
    // empty default, not necessarily a missing key.
    return static_cast<int>(out.size());
}

// Any parse error of user.ini, including -1 for a file that could not be opened, sends every user
// lookup to settings.ini's User section instead.
const INIReader& GatewaySettings::UserReader() const { return user_.IsNoError() ? user_ : settings_; }

int GatewaySettings::GetApplicationSettings(const std::string& name, std::string& out,
                                            const std::string& default_value) const
{
    return ReadString(settings_, SettingsSection::kApplication, name, out, default_value);
}

int GatewaySettings::GetApplicationSettings(const std::string& name, int default_value) const
{
    return ToInt(settings_.GetInteger(SettingsSection::kApplication, name, default_value));
}

bool GatewaySettings::GetApplicationSettings(const std::string& name, bool default_value) const
{
    return settings_.GetBoolean(SettingsSection::kApplication, name, default_value);
}

int GatewaySettings::GetUserSettings(const std::string& name, std::string& out, const std::string& default_value) const
{
    return ReadString(UserReader(), SettingsSection::kUser, name, out, default_value);
}

int GatewaySettings::GetUserSettings(const std::string& name, int default_value) const
{
    return ToInt(UserReader().GetInteger(SettingsSection::kUser, name, default_value));
}

bool GatewaySettings::GetUserSettings(const std::string& name, bool default_value) const
{
    return UserReader().GetBoolean(SettingsSection::kUser, name, default_value);
}

std::string GatewaySettings::GetUserSettingsPath(int& error) const
{
    // The path is returned even when user.ini failed; error carries INIReader's code, which is 0
    // when the file parsed cleanly.
    error = user_.ParseError();
    return user_.GetIniFilePath();
}

int GatewaySettings::GetCategorySettings(const std::string& name, std::string& out,
                                         const std::string& default_value) const
{
    return ReadString(settings_, SettingsSection::kCategory, name, out, default_value);
}

int GatewaySettings::GetTriggerSettings(const std::string& name, std::string& out,
                                        const std::string& default_value) const
{
    return ReadString(settings_, SettingsSection::kTrigger, name, out, default_value);
}

int GatewaySettings::GetAlarmSettings(const std::string& name, std::string& out,
                                      const std::string& default_value) const
{
    return ReadString(settings_, SettingsSection::kAlarm, name, out, default_value);
}

int GatewaySettings::GetAlarmSettingsCount(const std::string& name) const
{
    // A missing or non-numeric entry counts as 0.
    return ToInt(settings_.GetInteger(SettingsSection::kAlarm, name, 0));
}

int GatewaySettings::GetLogLevel() const { return ClampLogLevel(GetApplicationSettings(SettingsKey::kLogLevel, kDefaultLogLevel)); }

int GatewaySettings::ClampLogLevel(int level)
{
    if (level < XLOG_LEVEL_ERROR) {
        return XLOG_LEVEL_ERROR;
    }
    // Example: 2 stays 2, -1 gives error, and 5 gives verbose; so does anything above debug,
    // including the verbose level itself.
    if (level > XLOG_LEVEL_DEBUG) {
        return XLOG_LEVEL_VERBOSE;
    }
    return level;
}
