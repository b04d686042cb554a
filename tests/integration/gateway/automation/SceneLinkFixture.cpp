#include "SceneLinkFixture.h"

#include "CapturedLog.h"
#include "DatabaseSchema.h"
#include "IPCManager.h"
#include "JsonText.h"
#include "Property.h"
#include "SceneLinkTopics.h"
#include "SettingKeys.h"
#include "SharedStandin.h"
#include "WaitUntil.h"
#include "XDataPoint.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"
#include "ZarniSubDevice.h"

namespace {

// The template holds three datapoints with indexes 1 to 3. LampValue looks them up by the names
// given here.
const char* const kTemplate = R"([{"index":1,"type":1,"name":"power"},{"index":2,"type":4,"name":"level"},)"
                              R"({"index":3,"type":6,"name":"label"}])";

void GiveTemplate(const char* product, const char* mac)
{
    // PublishEvent takes non-const pointers, so product, template and MAC are cast. The sub-device
    // with that MAC takes its datapoints from this event, which SetUp checks with the count of
    // three.
    ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_PRODUCT_DATAPOINTS, const_cast<char*>(product),
                                                  const_cast<char*>(kTemplate), const_cast<char*>(mac));
}

int CountRequests(PlatformStandin* standin, const std::string& path, int since)
{
    return static_cast<int>(standin->HttpRequests(path, since).size());
}

} // namespace

void SceneLinkFixture::SetUp()
{
    standin_ = SharedStandin();
    ASSERT_NE(nullptr, standin_) << StandinError();
    since_ = standin_->LastSeq();
    ASSERT_TRUE(broker_.Start());
    Property* property = Property::GetInstance();
    property->SetProperty(PropertyKey::kPtpIp, "127.0.0.1");
    property->SetProperty(PropertyKey::kPtpPort, broker_.port());
    property->SetProperty(PropertyKey::kRunMode, 0);
    property->SetProperty(PropertyKey::kApiHost, standin_->api_base());
    property->SetProperty(PropertyKey::kCmTlsVerify, "true");
    property->SetProperty(PropertyKey::kCmCaFile, standin_->ca_file());
    // The log is cleared so that the wait at the end of SetUp counts only this test's subscribe
    // message.
    CapturedLog::Clear();

    ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kDevice, dir_.path()));
    devices_ = std::make_unique<ZarniSubDeviceManager>(&host_);
    ASSERT_EQ(0, devices_->OpenDeviceDB(dir_.File("device.db")));
    ASSERT_EQ(0, devices_->AddSubDevice(kLampProduct, kLampMac, 1, &lamp_, false));
    // This second lamp never gets connect info, so it stays unactivated. Only the first lamp
    // receives a device id and key below.
    ASSERT_EQ(0, devices_->AddSubDevice(kLampProduct, kNewMac, 1, &unactivated_, false));
    GiveTemplate(kLampProduct, kLampMac);
    GiveTemplate(kLampProduct, kNewMac);
    ASSERT_EQ(3, lamp_->GetDataPointCount());
    ASSERT_EQ(0, lamp_->SetDeviceConnectInfo(kActivatedId, "lamp-device-key-0123456789"));

    pool_ = std::make_unique<AsyncHttpPool>();
    products_ = std::make_unique<ZarniProductManager>(pool_.get());
    core_.identity.product_id = PlatformStandin::ProductId("Zarni hub");
    core_.identity.mac_hex = "A1B2C3D4E5F6";
    core_.identity.device_id = 100321;
    core_.identity.device_key = "gateway-device-key-0123456789abcdef";
    core_.identity.certification_id = PlatformStandin::CertificateId();
    core_.identity.certification_key = PlatformStandin::CertificateKey();
    core_.devices = devices_.get();
    core_.products = products_.get();

    // The clock lambda reads now_, so the time the token manager sees moves only when Tick moves
    // it.
    sep_ = std::make_unique<SEPManager>(&core_, [this] { return now_.load(); });
    ASSERT_EQ(0, sep_->InitIPCInterface());
    // SetUp waits for the link's subscriptions before connecting the engine. Messages the engine
    // sends earlier could go unheard.
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::CountContaining("subscribe many topic succeed") >= 1; }, 10000));
    engine_ = Engine();
}

void SceneLinkFixture::TearDown()
{
    // The engine, the SEP manager and the IPC singleton go first. The product manager, pool and
    // devices follow, because core_ still points at them until then.
    engine_.reset();
    sep_.reset();
    IPCManager::FreeInstance();
    products_.reset();
    pool_.reset();
    lamp_.reset();
    unactivated_.reset();
    devices_.reset();
    // standin_ stays null if SetUp stopped at its first assertion.
    if (standin_) {
        standin_->ClearFaults();
    }
}

std::unique_ptr<MqttTestPeer> SceneLinkFixture::Engine()
{
    auto engine = std::make_unique<MqttTestPeer>(broker_.Address());
    EXPECT_TRUE(engine->Connect());
    for (const char* topic : {SceneLinkTopics::kConfigResult, SceneLinkTopics::kUpdate, SceneLinkTopics::kThingUpdate,
                              SceneLinkTopics::kExecute, SceneLinkTopics::kQhbStatus}) {
        EXPECT_TRUE(engine->Subscribe(topic, 0)) << topic;
    }
    return engine;
}

void SceneLinkFixture::Send(const char* topic, const std::string& payload)
{
    ASSERT_TRUE(engine_->Publish(topic, payload, 0)) << topic;
}

std::vector<Json::Value> SceneLinkFixture::Received(const std::string& topic, MqttTestPeer* engine)
{
    std::vector<Json::Value> found;
    // A null engine means the fixture's own peer.
    for (const MqttTestPeer::Message& message : (engine ? engine : engine_.get())->Messages()) {
        if (message.topic != topic) {
            continue;
        }
        Json::Value parsed;
        EXPECT_TRUE(JsonText::Parse(message.payload, parsed)) << message.payload;
        EXPECT_EQ('\n', message.payload.back()) << message.payload;
        found.push_back(parsed);
    }
    return found;
}

std::vector<Json::Value> SceneLinkFixture::WaitFor(const std::string& topic, size_t count, MqttTestPeer* engine)
{
    // This is an EXPECT and not an ASSERT, so on timeout it still returns whatever has arrived.
    EXPECT_TRUE(WaitUntil([&] { return Received(topic, engine).size() >= count; }, kWaitMs)) << count << " x " << topic;
    return Received(topic, engine);
}

int SceneLinkFixture::AuthRequests() { return CountRequests(standin_, "/v2/mqtt/certificate-auth", since_); }

int SceneLinkFixture::RefreshRequests()
{
    return CountRequests(standin_, "/v2/mqtt/certificate-refresh-token", since_);
}

// Tick advances the clock and then runs one pass of the token manager, so expiry and refresh
// checks see the new time.
void SceneLinkFixture::Tick(int64_t seconds)
{
    now_ += seconds;
    sep_->SEPAccessTokenManager();
}

int SceneLinkFixture::LampValue(const std::string& name)
{
    XDeviceDataPoint points = lamp_->CopyDataPoints();
    const XDataPoint* point = points.GetDataPointByDPName(name);
    std::string text;
    point->GetValueString(text);
    // "true" maps to 1 and "false" maps to 0. Any other text goes through stoi, so a level of "42"
    // returns 42.
    return text == "true" ? 1 : text == "false" ? 0 : std::stoi(text);
}
