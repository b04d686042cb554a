/*
 * Checks the static helpers that turn product, certificate and device identity into cloud login
 * values. It covers which credential pair is chosen, how the password digest is formed, the MQTT
 * client identifier, the broker URL and the short device client id.
 */
#include <string>

#include <gtest/gtest.h>

#include "ZarniCloudLogin.h"
#include "ZarniCore_Utils.h"

namespace {

TEST(CloudLoginTest, CertificateLoginNeedsBothIdAndKey)
{
    // With both a certificate id and a certificate key present, the certificate pair wins. The
    // user name is the id, and the password is the upper-case MD5 hex of the id followed by the
    // key.
    ZarniCloudLogin::Credentials certificate = ZarniCloudLogin::MakeCredentials("pid", "pkey", "cid", "ckey");
    EXPECT_EQ(ZarniCloudLogin::E_LOGIN_CERTIFICATE, certificate.kind);
    EXPECT_EQ("cid", certificate.userName);
    // MD5("cidckey"), upper-case.
    std::string expected = ZarniCore_Utils::md5_hex_32("cidckey");
    for (char& c : expected) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(expected, certificate.password);

    // An empty certificate key falls back to the product pair, whose digest stays lower-case.
    ZarniCloudLogin::Credentials id_only = ZarniCloudLogin::MakeCredentials("pid", "pkey", "cid", "");
    EXPECT_EQ(ZarniCloudLogin::E_LOGIN_PRODUCT_KEY, id_only.kind);
    EXPECT_EQ("pid", id_only.userName);
    EXPECT_EQ(ZarniCore_Utils::md5_hex_32("pidpkey"), id_only.password);
}

TEST(CloudLoginTest, ProductKeyPasswordIsTheLowerCaseDigestOfIdAndKey)
{
    // MD5 of "abc" is well known.
    ZarniCloudLogin::Credentials credentials = ZarniCloudLogin::MakeCredentials("a", "bc", "", "");
    EXPECT_EQ("9098b617171e5464c43a69093fed6963", credentials.password);
    EXPECT_EQ("90DAD17FCFF9DC007EECF3757E79146E", ZarniCloudLogin::MakeCredentials("", "", "a", "bc").password);
}

TEST(CloudLoginTest, ClientIdentifierByDetectedModeAndLoginKind)
{
    // A first argument of 5 gives V:1, while 3 and 0 give V:2; the flag selects A:3 when true and
    // A:2 otherwise.
    EXPECT_EQ("X:DEVICE;A:2;V:1;", ZarniCloudLogin::MqttClientIdentifier(5, false));
    EXPECT_EQ("X:DEVICE;A:2;V:2;", ZarniCloudLogin::MqttClientIdentifier(3, false));
    EXPECT_EQ("X:DEVICE;A:3;V:1;", ZarniCloudLogin::MqttClientIdentifier(5, true));
    EXPECT_EQ("X:DEVICE;A:3;V:2;", ZarniCloudLogin::MqttClientIdentifier(0, true));
}

TEST(CloudLoginTest, ServerAddressAndDeviceClientId)
{
    EXPECT_EQ("tcp://broker.example:1884", ZarniCloudLogin::ServerAddress("broker.example", 1884, false));
    EXPECT_EQ("ssl://127.0.0.1:8883", ZarniCloudLogin::ServerAddress("127.0.0.1", 8883, true));
    std::string id = ZarniCloudLogin::DeviceClientId("p", "A1B2", 1001);
    // The id is the 16 characters starting at offset 8 of the 32-character MD5 of product, MAC
    // text and number concatenated.
    EXPECT_EQ(ZarniCore_Utils::md5_hex_32("pA1B21001").substr(8, 16), id);
}

} // namespace
