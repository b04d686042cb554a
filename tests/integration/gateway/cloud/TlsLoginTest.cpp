#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "ZarniDeviceClient.h"
#include "ZarniTlsSettings.h"

namespace {

enum class Login { kProductKey, kWrongProductKey, kCertificate, kWrongCertificateKey };
enum class Link { kPlain, kTls, kTlsUntrusted };

struct LoginCase {
    const char* name;
    Link link;
    Login login;
    bool connects;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

// Uses its own core instead of the online fixture because each case initializes with different
// credentials; TearDown closes that core's client before the base teardown.
class TlsLoginTest : public CloudTest, public ::testing::WithParamInterface<LoginCase> {
protected:
    void TearDown() override
    {
        core_.CloseCloudClient();
        CloudTest::TearDown();
    }

    FakeGatewayCore core_;
};

TEST_P(TlsLoginTest, ConnectsOnlyWithTheRightCredentialsToAVerifiedServer)
{
    const LoginCase& c = GetParam();
    // kPlain leaves the broker setup as it is.
    if (c.link == Link::kTls) {
        UseTlsBroker(standin_->ca_file());
    } else if (c.link == Link::kTlsUntrusted) {
        UseTlsBroker(ZarniTlsSettings::kDefaultCaFile);
    }
    Json::Value product = GatewayProduct();
    std::string product_key = product["product_key"].asString();
    std::string cid;
    std::string ckey;
    if (c.login == Login::kWrongProductKey) {
        // Appending "0" makes the product key wrong while keeping the product id right.
        product_key += "0";
    } else if (c.login == Login::kCertificate || c.login == Login::kWrongCertificateKey) {
        cid = Certificate()["cid"].asString();
        ckey = Certificate()["ckey"].asString() + (c.login == Login::kWrongCertificateKey ? "0" : "");
    }
    std::string mac = UniqueMac();
    core_.Init(product["product_id"].asString(), product_key, mac, cid, ckey);
    ASSERT_EQ(0, core_.StartDevice());
    // Waits for whichever outcome comes first, so a failed login does not wait out the whole
    // timeout.
    ASSERT_TRUE(core_.WaitFor([&] {
        return std::count(core_.states.begin(), core_.states.end(), E_CLOUD_STATE_CONNECTED) > 0 ||
               std::count(core_.states.begin(), core_.states.end(), E_CLOUD_STATE_CONNECT_FAILURE) > 0;
    }));
    EXPECT_EQ(c.connects, core_.HasState(E_CLOUD_STATE_CONNECTED));
    if (!c.connects) {
        EXPECT_TRUE(core_.HasState(E_CLOUD_STATE_CONNECT_FAILURE));
        return;
    }
    // The whole way to online over that link.
    ASSERT_TRUE(core_.WaitForState(E_CLOUD_STATE_ONLINE));
    bool certificate = c.login == Login::kCertificate;
    // The client id differs by login: A:3 for a certificate, A:2 for a product key.
    EXPECT_EQ(certificate ? "X:DEVICE;A:3;V:1;" : "X:DEVICE;A:2;V:1;", core_.GetDeviceClient()->GetMQTTClientID());
    Json::Value arguments;
    arguments["mac"] = mac;
    EXPECT_TRUE(Call("wait_online", arguments)["device"]["online"].asBool());
}

INSTANTIATE_TEST_SUITE_P(
    Logins, TlsLoginTest,
    ::testing::Values(LoginCase{"PlainProductKey", Link::kPlain, Login::kProductKey, true},
                      LoginCase{"PlainWrongProductKey", Link::kPlain, Login::kWrongProductKey, false},
                      LoginCase{"TlsProductKey", Link::kTls, Login::kProductKey, true},
                      LoginCase{"TlsWrongProductKey", Link::kTls, Login::kWrongProductKey, false},
                      LoginCase{"TlsCertificate", Link::kTls, Login::kCertificate, true},
                      LoginCase{"TlsWrongCertificateKey", Link::kTls, Login::kWrongCertificateKey, false},
                      LoginCase{"TlsServerNotTrusted", Link::kTlsUntrusted, Login::kProductKey, false}));

} // namespace
