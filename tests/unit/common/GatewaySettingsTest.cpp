/*
 * Tests GatewaySettings, which reads settings.ini and user.ini from a directory resolved through
 * the process-wide Property values app.path and config.path. The cases cover typed getters with
 * defaults, the user.ini fallback and its parse error, and the Category, Trigger and Alarm
 * lookups. They also check the log level clamp. Each test writes its files into a conf directory
 * under its own TempDir.
 */
#include <sys/stat.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "GatewaySettings.h"
#include "Property.h"
#include "TempDir.h"

namespace {

class GatewaySettingsTest : public ::testing::Test {
protected:
    void SetUp() override { mkdir(conf_.c_str(), 0775); }
    // Property is a shared singleton, so both paths are reset to empty here; otherwise later tests
    // would resolve into this test's deleted directory.
    void TearDown() override
    {
        Property::GetInstance()->SetProperty("app.path", "");
        Property::GetInstance()->SetProperty("config.path", "");
    }
    void WriteSettings(const std::string& content) { TempDir::WriteFile(conf_ + "/settings.ini", content); }
    void WriteUser(const std::string& content) { TempDir::WriteFile(conf_ + "/user.ini", content); }

    TempDir dir_;
    // conf_ is built from dir_, which works only because dir_ is declared, and therefore
    // constructed, first.
    std::string conf_ = dir_.File("conf");
};

struct DirectoryCase {
    const char* app_path;
    const char* config_path;
    const char* expected;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.app_path << "|" << c.config_path; }

class ConfigDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ConfigDirectoryTest, ConfigPathWinsElseConfUnderAppPath)
{
    EXPECT_EQ(GetParam().expected, GatewaySettings::ConfigDirectory(GetParam().app_path, GetParam().config_path));
}

// A non-empty config_path wins outright; otherwise "/conf" is appended to app_path, and to "."
// when app_path is empty.
INSTANTIATE_TEST_SUITE_P(Paths, ConfigDirectoryTest,
                         ::testing::Values(DirectoryCase{"/opt/qhb", "", "/opt/qhb/conf"},
                                           DirectoryCase{"/opt/qhb", "/etc/qhb", "/etc/qhb"},
                                           DirectoryCase{"", "", "./conf"}, DirectoryCase{"", "/etc/qhb", "/etc/qhb"}));

TEST_F(GatewaySettingsTest, DefaultConstructorFindsFilesThroughTheProperties)
{
    WriteSettings("[Application]\nDBPath = /data/db\n");
    Property::GetInstance()->SetProperty("app.path", dir_.path());
    std::string db_path;
    // The string getter returns the length of the value it stored: "/data/db" has 8 characters.
    EXPECT_EQ(8, GatewaySettings().GetApplicationSettings("DBPath", db_path, ""));
    EXPECT_EQ("/data/db", db_path);
    EXPECT_EQ(conf_ + "/settings.ini", GatewaySettings::SettingsFilePath());

    TempDir other;
    TempDir::WriteFile(other.File("settings.ini"), "[Application]\nDBPath = /other\n");
    Property::GetInstance()->SetProperty("config.path", other.path());
    // Each GatewaySettings() re-reads the properties, so setting config.path redirects the next
    // instance to the other directory.
    GatewaySettings().GetApplicationSettings("DBPath", db_path, "");
    EXPECT_EQ("/other", db_path);
    EXPECT_EQ(other.File("user.ini"), GatewaySettings::UserFilePath());
}

TEST_F(GatewaySettingsTest, MissingSettingsFileGivesEveryDefault)
{
    GatewaySettings settings(conf_);
    std::string text;
    EXPECT_EQ(9, settings.GetApplicationSettings("PTPServerIP", text, "127.0.0.1"));
    EXPECT_EQ("127.0.0.1", text);
    EXPECT_EQ(23883, settings.GetApplicationSettings("PTPServerPort", 23883));
    EXPECT_TRUE(settings.GetApplicationSettings("EmbedPTPServer", true));
    EXPECT_EQ(0, settings.GetAlarmSettingsCount("AlarmCount"));
}

TEST_F(GatewaySettingsTest, ApplicationSectionByType)
{
    WriteSettings("[Application]\nRunMode = 1\nIsOfficial = yes\nCMHost = mqtt.example\nCMPort = 0x22\n");
    GatewaySettings settings(conf_);
    EXPECT_EQ(1, settings.GetApplicationSettings("RunMode", 0));
    // "0x22" is read as hex, giving 34, and "yes" is read as true.
    EXPECT_EQ(34, settings.GetApplicationSettings("CMPort", 0));
    EXPECT_TRUE(settings.GetApplicationSettings("IsOfficial", false));
    std::string host;
    settings.GetApplicationSettings("CMHost", host, "");
    EXPECT_EQ("mqtt.example", host);
}

TEST_F(GatewaySettingsTest, UserKeysComeFromUserIniWhenItParses)
{
    WriteSettings("[User]\nProductID = from-settings\nDeviceSN = sn-settings\n");
    WriteUser("[User]\nProductID = from-user\n");
    GatewaySettings settings(conf_);
    std::string text;
    settings.GetUserSettings("ProductID", text, "");
    EXPECT_EQ("from-user", text);
    // No mixing: a key missing from a good user.ini takes the default.
    settings.GetUserSettings("DeviceSN", text, "none");
    EXPECT_EQ("none", text);
    // error starts at 7 so the test can see GetUserSettingsPath overwrite it with 0.
    int error = 7;
    EXPECT_EQ(conf_ + "/user.ini", settings.GetUserSettingsPath(error));
    EXPECT_EQ(0, error);
}

struct FallbackCase {
    const char* name;
    const char* user_ini; // null: no file
    int parse_error;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class UserFallbackTest : public GatewaySettingsTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(UserFallbackTest, UserKeysComeFromSettingsIni)
{
    WriteSettings("[User]\nCertificationID = cert-settings\n");
    if (GetParam().user_ini) {
        WriteUser(GetParam().user_ini);
    }
    GatewaySettings settings(conf_);
    std::string text;
    settings.GetUserSettings("CertificationID", text, "");
    EXPECT_EQ("cert-settings", text);
    int error = 0;
    settings.GetUserSettingsPath(error);
    EXPECT_EQ(GetParam().parse_error, error);
}

// A missing user.ini reports -1 and a malformed one reports 3. In both cases the value comes from
// settings.ini, even though the broken file holds CertificationID itself. The name generator turns
// each case's name into the test suffix.
INSTANTIATE_TEST_SUITE_P(
    UserIni, UserFallbackTest,
    ::testing::Values(FallbackCase{"Missing", nullptr, -1},
                      FallbackCase{"Broken", "[User]\nCertificationID = cert-user\nnot a key line\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewaySettingsTest, CategoryTriggerAndAlarmSections)
{
    WriteSettings("[Category]\nCategory1 = 1|0|2|Living room\n[Trigger]\nTrigger1 = 5|1|Night\n"
                  "[Alarm]\nAlarmCount = 2\nAlarm1 = p1|1|2|yes|no|on\n");
    GatewaySettings settings(conf_);
    std::string text;
    // 17 is the length of "1|0|2|Living room"; a missing key with an empty default gives 0.
    EXPECT_EQ(17, settings.GetCategorySettings("Category1", text, ""));
    EXPECT_EQ("1|0|2|Living room", text);
    settings.GetTriggerSettings("Trigger1", text, "");
    EXPECT_EQ("5|1|Night", text);
    EXPECT_EQ(2, settings.GetAlarmSettingsCount("AlarmCount"));
    settings.GetAlarmSettings("Alarm1", text, "");
    EXPECT_EQ("p1|1|2|yes|no|on", text);
    EXPECT_EQ(0, settings.GetCategorySettings("Category2", text, ""));
}

struct LevelCase {
    const char* line;
    int expected;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.line; }

class LogLevelTest : public GatewaySettingsTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelTest, ClampedToErrorOrVerbose)
{
    WriteSettings(std::string("[Application]\n") + GetParam().line + "\n");
    EXPECT_EQ(GetParam().expected, GatewaySettings(conf_).GetLogLevel());
}

// Levels above 3 become 100 and negative levels become 0. 2 and 3 pass through, and a missing
// LogLevel line gives 3.
INSTANTIATE_TEST_SUITE_P(Levels, LogLevelTest,
                         ::testing::Values(LevelCase{"LogLevel = 7", 100}, LevelCase{"LogLevel = -2", 0},
                                           LevelCase{"LogLevel = 2", 2}, LevelCase{"LogLevel = 3", 3},
                                           LevelCase{"LogLevel = 4", 100}, LevelCase{"", 3}));

} // namespace
