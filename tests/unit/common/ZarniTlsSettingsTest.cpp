/*
 * Checks how ZarniTlsSettings turns the [Application] section of settings.ini into a TLS verify
 * flag and a CA file. Publish writes both to the Property singleton, and FromProperty reads them
 * back from there. Verification stays on unless the value is a plain word for off. An empty or
 * missing CA file falls back to kDefaultCaFile.
 */
#include <sys/stat.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "GatewaySettings.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "ZarniTlsSettings.h"

namespace {

class ZarniTlsSettingsTest : public ::testing::Test {
protected:
    // The Property store is process-wide, so each test restores verification and the default CA
    // file; otherwise later tests would see what an earlier one published.
    void TearDown() override
    {
        Property::GetInstance()->SetProperty(PropertyKey::kCmTlsVerify, "true");
        Property::GetInstance()->SetProperty(PropertyKey::kCmCaFile, ZarniTlsSettings::kDefaultCaFile);
    }

    // The settings are read while the temporary directory still exists, and the returned values
    // come from the property store, not from the file.
    ZarniTlsSettings PublishFrom(const std::string& application_section)
    {
        TempDir dir;
        TempDir::WriteFile(dir.File("settings.ini"), "[Application]\n" + application_section);
        ZarniTlsSettings::Publish(GatewaySettings(dir.path()));
        return ZarniTlsSettings::FromProperty();
    }
};

struct WordCase {
    const char* text;
    bool off;
};

// Prints the word in quotes so a failing case shows its leading or trailing spaces.
void PrintTo(const WordCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class SaysOffTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(SaysOffTest, OnlyAPlainNoSwitchesVerificationOff)
{
    EXPECT_EQ(GetParam().off, ZarniTlsSettings::SaysOff(GetParam().text));
}

// Case and surrounding spaces are ignored, but the empty string and words like "nope" or "f" do
// not count as off.
INSTANTIATE_TEST_SUITE_P(Words, SaysOffTest,
                         ::testing::Values(WordCase{"false", true}, WordCase{" FALSE ", true}, WordCase{"0", true},
                                           WordCase{"no", true}, WordCase{"Off", true}, WordCase{"true", false},
                                           WordCase{"1", false}, WordCase{"", false}, WordCase{"nope", false},
                                           WordCase{"f", false}));

TEST_F(ZarniTlsSettingsTest, SettingsReachThePropertyStore)
{
    ZarniTlsSettings tls = PublishFrom("TLSVerify = false\nCACertFile = /etc/qhb/ca.pem\n");
    EXPECT_FALSE(tls.verify);
    EXPECT_EQ("/etc/qhb/ca.pem", tls.ca_file);
    std::string stored;
    // The store holds the word "false", so a later FromProperty call reads verification as off.
    Property::GetInstance()->GetProperty(PropertyKey::kCmTlsVerify, stored, "");
    EXPECT_EQ("false", stored);
}

TEST_F(ZarniTlsSettingsTest, MissingOrUnclearSettingsKeepVerificationOnWithTheSystemBundle)
{
    ZarniTlsSettings tls = PublishFrom("");
    EXPECT_TRUE(tls.verify);
    EXPECT_EQ(ZarniTlsSettings::kDefaultCaFile, tls.ca_file);
    // An unrecognised word keeps verification on, and an empty CACertFile keeps the default
    // bundle.
    EXPECT_TRUE(PublishFrom("TLSVerify = maybe\nCACertFile =\n").verify);
    EXPECT_EQ(ZarniTlsSettings::kDefaultCaFile, ZarniTlsSettings::FromProperty().ca_file);
    // A property written by hand as a number is read as what it says.
    Property::GetInstance()->SetProperty(PropertyKey::kCmTlsVerify, "1");
    EXPECT_TRUE(ZarniTlsSettings::FromProperty().verify);
}

} // namespace
