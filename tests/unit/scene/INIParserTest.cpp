/*
 * Checks INIParser against small configuration files written to a temporary directory, then checks
 * how _LinkerConfig fills its fields from a parsed file. The fixture's Read writes the text,
 * parses it and returns the parser, so each test only states its input and the lookups it expects.
 * An unreadable path is checked separately, without the fixture.
 */
#include <gtest/gtest.h>

#include "INIParser.h"
#include "LinkerConfig.h"
#include "TempDir.h"

namespace {

class IniFile : public ::testing::Test {
protected:
    // Each call overwrites the same file, so one test can parse several texts in turn. ReadINI is
    // expected to return 0 before the parser is returned by value.
    INIParser Read(const std::string& text)
    {
        std::string path = dir_.File("rilo.conf");
        TempDir::WriteFile(path, text);
        INIParser ini;
        EXPECT_EQ(ini.ReadINI(path), 0);
        return ini;
    }

    TempDir dir_;
};

TEST_F(IniFile, LinesSectionsAndBlanks)
{
    // The input mixes CRLF endings, a key before any section, a repeated key, lines without a key
    // or an equals sign, and a section opened twice.
    INIParser ini = Read("before=ignored\n"
                         "[COMMON]\r\n"
                         " LINKGW_HOST = local host \r\n"
                         "LINKGW_PORT=23883\n"
                         "LINKGW_PORT=1\n"
                         "no equals sign\n"
                         "=no key\n"
                         "[OTHER]\n"
                         "LINKGW_PORT=7\n"
                         "[COMMON]\n"
                         "API_HOST=https://h:1/x=y\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // The key above the first section is not filed under COMMON, and blanks are dropped even
    // inside "local host". The first LINKGW_PORT wins over the later 1. The second COMMON block
    // still adds API_HOST and keeps everything after the first equals sign. Unknown keys and
    // sections read as "".
    const Case cases[] = {
        {"COMMON", "before", ""},          {"COMMON", "LINKGW_HOST", "localhost"},
        {"COMMON", "LINKGW_PORT", "23883"}, {"OTHER", "LINKGW_PORT", "7"},
        {"COMMON", "API_HOST", "https://h:1/x=y"}, {"COMMON", "", ""},
        {"MISSING", "LINKGW_PORT", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.GetValue(c.section, c.key), c.value) << c.section << "/" << c.key;
    }
}

TEST_F(IniFile, TypedReadersAndDefaults)
{
    INIParser ini = Read("[S]\nnum=42abc\nneg=-5\nhuge=99999999999999\ntext=x\nempty=\n"
                         "t1=1\nt2=True\nt3=yes\nt4=on\nf1=0\nf2=false\nf3=no\n");
    // GetInt reads the leading number of "42abc", caps 99999999999999 at INT32_MAX and gives 0 for
    // "x". Only an empty value falls back to the default, for GetString and GetBoolean too.
    EXPECT_EQ(ini.GetInt("S", "num", 1), 42);
    EXPECT_EQ(ini.GetInt("S", "neg", 1), -5);
    EXPECT_EQ(ini.GetInt("S", "huge", 1), INT32_MAX);
    EXPECT_EQ(ini.GetInt("S", "text", 1), 0);
    EXPECT_EQ(ini.GetInt("S", "empty", 9), 9);
    EXPECT_EQ(ini.GetString("S", "empty", "d"), "d");
    for (const char* key : {"t1", "t2", "t3", "t4"}) {
        EXPECT_TRUE(ini.GetBoolean("S", key, false)) << key;
    }
    for (const char* key : {"f1", "f2", "f3"}) {
        EXPECT_FALSE(ini.GetBoolean("S", key, true)) << key;
    }
    EXPECT_TRUE(ini.GetBoolean("S", "empty", true));
}

TEST(IniMissing, UnreadableFileFails)
{
    INIParser ini;
    // A path that cannot be opened makes ReadINI return -1.
    EXPECT_EQ(ini.ReadINI("/nonexistent/rilo.conf"), -1);
}

TEST_F(IniFile, ConfigurationDefaultsAndLimits)
{
    _LinkerConfig defaults;
    // An empty COMMON section leaves every field at its default, with the paths placed under the
    // given base directory.
    defaults.ReadPaths(Read("[COMMON]\n"), "/opt/rilo/");
    defaults.ReadLink(Read("[COMMON]\n"));
    EXPECT_EQ(defaults.db_dir, "/opt/rilo/");
    EXPECT_EQ(defaults.DatabaseFile(), "/opt/rilo/rilo.db");
    EXPECT_EQ(defaults.log_file, "/opt/rilo/rilo.log");
    EXPECT_EQ(defaults.log_file_size, 1048576);
    EXPECT_EQ(defaults.log_file_num, 3);
    EXPECT_EQ(defaults.broker_host, "127.0.0.1");
    EXPECT_EQ(defaults.broker_port, 0);
    EXPECT_EQ(defaults.ifr_name, "enp2s0");
    EXPECT_TRUE(defaults.tls_verify);
    EXPECT_EQ(defaults.ca_file, "/etc/ssl/certs/ca-certificates.crt");

    _LinkerConfig set;
    // DB_DIR lacks its trailing slash, yet DatabaseFile still joins it as "/var/lib/rilo/rilo.db".
    // LOG_FILESIZE=500 is expected to read back as 1000.
    INIParser ini = Read("[COMMON]\nDB_DIR=/var/lib/rilo\nLOG_DIR=/var/log/\nLOG_FILESIZE=500\n"
                         "LINKGW_PORT=23883\nLINKGW_PASSWORD=secret\nTLSVerify=false\nCACertFile=/x/ca.crt\n");
    set.ReadPaths(ini, "/opt/rilo/");
    set.ReadLink(ini);
    EXPECT_EQ(set.DatabaseFile(), "/var/lib/rilo/rilo.db");
    EXPECT_EQ(set.log_file, "/var/log/rilo.log");
    EXPECT_EQ(set.log_file_size, 1000);
    EXPECT_EQ(set.broker_port, 23883);
    EXPECT_EQ(set.password, "secret");
    EXPECT_FALSE(set.tls_verify);
    EXPECT_EQ(set.ca_file, "/x/ca.crt");
}

}  // namespace
