#pragma once

#include <string>

#include "INIReader.h"

// The gateway's two settings files, parsed once per object: "settings.ini"
// (sections Application, Category, Trigger, Alarm, and User as a fallback)
// and "user.ini" (this box's identity, section User).
class GatewaySettings {
public:
    static constexpr const char* kSettingsFile = "settings.ini";
    static constexpr const char* kUserFile = "user.ini";

    // Files in the directory that the properties "config.path" and "app.path"
    // name (see ConfigDirectory).
    GatewaySettings();
    // Files in the given directory.
    explicit GatewaySettings(const std::string& config_dir);

    // The configuration path when not empty, else "<app path>/conf"; an empty
    // app path stands for ".".
    static std::string ConfigDirectory(const std::string& app_path, const std::string& config_path);
    // The same rule over the properties "app.path" and "config.path".
    static std::string ConfigDirectoryFromProperty();
    static std::string SettingsFilePath();
    static std::string UserFilePath();

    // The string forms return the length of the result.
    int GetApplicationSettings(const std::string& name, std::string& out, const std::string& default_value) const;
    int GetApplicationSettings(const std::string& name, int default_value) const;
    bool GetApplicationSettings(const std::string& name, bool default_value) const;

    // From user.ini when it parsed cleanly, else from settings.ini.
    int GetUserSettings(const std::string& name, std::string& out, const std::string& default_value) const;
    int GetUserSettings(const std::string& name, int default_value) const;
    bool GetUserSettings(const std::string& name, bool default_value) const;
    std::string GetUserSettingsPath(int& error) const;

    int GetCategorySettings(const std::string& name, std::string& out, const std::string& default_value) const;
    int GetTriggerSettings(const std::string& name, std::string& out, const std::string& default_value) const;
    int GetAlarmSettings(const std::string& name, std::string& out, const std::string& default_value) const;
    int GetAlarmSettingsCount(const std::string& name) const;

    // LogLevel of section Application (default debug), clamped.
    int GetLogLevel() const;
    // Below 0 gives 0 (error); above 3 (debug) gives 100 (verbose).
    static int ClampLogLevel(int level);

private:
    static int ReadString(const INIReader& reader, const char* section, const std::string& name, std::string& out,
                          const std::string& default_value);
    const INIReader& UserReader() const;

    INIReader settings_;
    INIReader user_;
};
