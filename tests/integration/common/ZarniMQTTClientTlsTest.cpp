/*
 * Parameterized integration tests that start a TLS mosquitto broker on a fresh port for each case
 * and check that the MQTT client connects only when it can verify the server. Each TlsCase decides
 * three things: how trust is given (through the property store, through settings passed to the
 * client, or not at all), whether the broker presents a certificate for another host name, and
 * whether a connection is expected. SetUp starts the broker. ApplyTrust configures the client
 * before MQTTConnect. TearDown puts back the two properties that cases write into the shared
 * property store. On a successful connection the test also checks TCP_NODELAY on the client's
 * socket and a subscribe-and-publish round trip.
 */
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FreePort.h"
#include "MosquittoBroker.h"
#include "MqttEventRecorder.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TestCertificates.h"
#include "ZarniMQTTClient.h"
#include "ZarniTcpNoDelay.h"
#include "ZarniTlsSettings.h"

namespace {

// The certificates are made once: openssl takes a while.
const TestCertificates& Certificates()
{
    // A function-local static is built on the first call and shared by every later case, and C++11
    // makes that first construction thread-safe.
    static TestCertificates certificates;
    return certificates;
}

// Each value selects a branch of ApplyTrust.
enum class Trust { kTestCa, kOtherCa, kMissingFile, kVerifyOffByProperty, kSystemDefault };

// wrong_host goes to the broker's listener options. connects chooses both the awaited event and
// the expected final state.
struct TlsCase {
    const char* name;
    Trust trust;
    bool wrong_host;
    bool connects;
};

// gtest calls this to print a parameter, so a failing case shows its name instead of raw bytes.
void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class ZarniMQTTClientTlsTest : public ::testing::TestWithParam<TlsCase> {
protected:
    void SetUp() override
    {
        // The ASSERT returns from SetUp before a broker is built if the certificates could not be
        // made, and gtest then skips the test body.
        ASSERT_TRUE(Certificates().ok());
        broker_ = std::make_unique<MosquittoBroker>(Certificates().ListenerOptions(tls_port_, GetParam().wrong_host));
        ASSERT_TRUE(broker_->Start());
    }
    void TearDown() override
    {
        // kTestCa and kVerifyOffByProperty write into the Property singleton, which outlives the
        // fixture. Without this reset, a later case such as RefusedByDefault would inherit their
        // CA file or disabled verification.
        Property::GetInstance()->SetProperty(PropertyKey::kCmTlsVerify, "true");
        Property::GetInstance()->SetProperty(PropertyKey::kCmCaFile, ZarniTlsSettings::kDefaultCaFile);
    }

    // The client reads the property store unless given settings of its own.
    void ApplyTrust(ZarniMQTTClient& client, Trust trust)
    {
        Property* property = Property::GetInstance();
        switch (trust) {
        case Trust::kTestCa:
            property->SetProperty(PropertyKey::kCmCaFile, Certificates().CaFile());
            break;
        case Trust::kOtherCa:
            // Settings given to the client directly take the place of the property store, so the
            // properties keep their defaults in this case and the next one.
            client.SetTlsSettings(ZarniTlsSettings{true, Certificates().OtherCaFile()});
            break;
        case Trust::kMissingFile:
            // Appending ".missing" gives a path that the certificate fixture does not create.
            client.SetTlsSettings(ZarniTlsSettings{true, Certificates().CaFile() + ".missing"});
            break;
        case Trust::kVerifyOffByProperty:
            property->SetProperty(PropertyKey::kCmCaFile, Certificates().OtherCaFile());
            // Verification is switched off while the CA file names the wrong authority. The
            // instantiation pairs this case with wrong_host, so neither the CA nor the host name
            // can be what lets it through.
            property->SetProperty(PropertyKey::kCmTlsVerify, "false");
            break;
        case Trust::kSystemDefault:
            break;
        }
    }

    // gtest builds a new fixture for every case, so each case asks for its own free port.
    int tls_port_ = FreePort();
    std::unique_ptr<MosquittoBroker> broker_;
};

TEST_P(ZarniMQTTClientTlsTest, ConnectsOnlyToAServerItCanVerify)
{
    const TlsCase& c = GetParam();
    std::string address = "ssl://127.0.0.1:" + std::to_string(tls_port_);
    MqttEventRecorder recorder;
    ZarniMQTTClient client(1001, address, "tls-client", "", "", 0);
    client.SetMQTTClientCallback(&recorder);
    ApplyTrust(client, c.trust);

    // A return of 0 only says the attempt started. Success or refusal arrives later as an event on
    // the recorder.
    ASSERT_EQ(0, client.MQTTConnect("", ""));
    int outcome = c.connects ? ZARNI_MQTT_EVENT_CONNECTED : ZARNI_MQTT_EVENT_CONNECT_FAILURE;
    // The streamed state name is printed only when the wait fails.
    ASSERT_TRUE(recorder.WaitForEvent(outcome)) << "state " << client.GetStateName(client.GetZarniMQTTState());
    EXPECT_EQ(c.connects ? E_MQTT_CONNECTED : E_MQTT_CONNECT_FAILURE, client.GetZarniMQTTState());
    if (c.connects) {
        // The cloud link's small publishes must not wait behind each other.
        std::vector<int> sockets = ZarniTcpNoDelay::FindSockets(address);
        // Exactly one socket must lead to the address, so the flag checked below belongs to this
        // client's connection.
        ASSERT_EQ(1u, sockets.size());
        EXPECT_TRUE(ZarniTcpNoDelay::IsSet(sockets[0]));
        ASSERT_EQ(0, client.MQTTSubscribe("secure/echo", 1));
        ASSERT_TRUE(recorder.WaitForEvent(ZARNI_MQTT_EVENT_SUBSCRIBED));
        // 8 is the byte length of "over tls".
        ASSERT_EQ(0, client.PublishMessage("secure/echo", "over tls", 8));
        ASSERT_TRUE(recorder.WaitForMessages(1));
        EXPECT_EQ("over tls", recorder.Messages()[0].payload);
    }
}

// The name generator uses each case's name as the test suffix. The names must stay unique and
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Trust, ZarniMQTTClientTlsTest,
    ::testing::Values(TlsCase{"VerifiedByTheConfiguredCa", Trust::kTestCa, false, true},
                      TlsCase{"RefusedUnderAnotherCa", Trust::kOtherCa, false, false},
                      TlsCase{"RefusedWithoutItsCaFile", Trust::kMissingFile, false, false},
                      TlsCase{"RefusedForAnotherHostName", Trust::kTestCa, true, false},
                      TlsCase{"RefusedByDefault", Trust::kSystemDefault, false, false},
                      TlsCase{"AcceptedWhenASettingTurnsVerificationOff", Trust::kVerifyOffByProperty, true, true}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

} // namespace
