#include "CloudTestSupport.h"

#include <iostream>

#include "CapturedLog.h"
#include "Property.h"
#include "SettingKeys.h"
#include "WaitUntil.h"
#include "XByteBuf.h"
#include "ZarniCloudEnvelope.h"
#include "ZarniDeviceClient.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniTlsSettings.h"

std::string EnvelopeHex(int type, const Bytes& body)
{
    // Packs through ZarniCloudEnvelope into a byte buffer and hex-encodes what the buffer holds,
    // the form SendRaw takes.
    XByteBuf out;
    ZarniCloudEnvelope::Pack(type, body.data(), static_cast<int>(body.size()), out);
    return Hex(Bytes(out.BufferPtr(), out.BufferPtr() + out.BufferLen()));
}

Json::Value DataPoint(int index, int type, const Json::Value& value)
{
    Json::Value point;
    point["index"] = index;
    point["type"] = type;
    point["value"] = value;
    return point;
}

void CloudTest::SetUp()
{
    standin_ = SharedStandin();
    ASSERT_NE(nullptr, standin_) << StandinError();
    CapturedLog::Clear();
    UsePlainBroker();
    Property* property = Property::GetInstance();
    property->SetProperty(PropertyKey::kRunMode, 0);
    property->SetProperty(PropertyKey::kDetectedMode, 5);
}

void CloudTest::TearDown()
{
    // The log is printed only for failing tests, to show what the gateway did.
    if (HasFailure()) {
        for (const std::string& line : CapturedLog::Lines()) {
            std::cout << "log: " << line << "\n";
        }
    }
    Property* property = Property::GetInstance();
    // Undoes UseTlsBroker, since properties outlive the test.
    property->SetProperty(PropertyKey::kCmTlsVerify, "true");
    property->SetProperty(PropertyKey::kCmCaFile, ZarniTlsSettings::kDefaultCaFile);
    // The manager goes while the test's logger still stands.
    ZarniMQTTClientManager::FreeInstance();
}

void CloudTest::UsePlainBroker()
{
    Property* property = Property::GetInstance();
    property->SetProperty(PropertyKey::kCmHost, "127.0.0.1");
    property->SetProperty(PropertyKey::kCmPort, standin_->mqtt_port());
    property->SetProperty(PropertyKey::kCmSsl, false);
}

void CloudTest::UseTlsBroker(const std::string& ca_file)
{
    Property* property = Property::GetInstance();
    property->SetProperty(PropertyKey::kCmHost, "localhost");
    property->SetProperty(PropertyKey::kCmPort, standin_->mqtt_tls_port());
    property->SetProperty(PropertyKey::kCmSsl, true);
    property->SetProperty(PropertyKey::kCmTlsVerify, "true");
    property->SetProperty(PropertyKey::kCmCaFile, ca_file);
}

namespace {

Json::Value ProductOfKind(const std::string& kind)
{
    Json::Value catalog = PlatformStandin::Catalog();
    // Returns the first product whose kind matches, or a null value when none does.
    for (const Json::Value& product : catalog["products"]) {
        if (product["kind"].asString() == kind) {
            return product;
        }
    }
    return Json::Value();
}

} // namespace

Json::Value CloudTest::GatewayProduct() { return ProductOfKind("gateway"); }

Json::Value CloudTest::SwitchProduct() { return ProductOfKind("switch"); }

// The first entry of the catalog's certificate list.
Json::Value CloudTest::Certificate() { return PlatformStandin::Catalog()["certificates"][0]; }

Json::Value CloudTest::Call(const std::string& cmd, const Json::Value& arguments)
{
    Json::Value answer = standin_->Call(cmd, arguments);
    // A refusal is recorded as a non-fatal failure naming the command and its error, and the
    // answer is still returned.
    EXPECT_TRUE(answer["ok"].asBool()) << cmd << ": " << answer["error"].asString();
    return answer;
}

Json::Value CloudTest::WaitReceived(const std::string& topic, int since, double timeout_s)
{
    Json::Value arguments;
    arguments["topic"] = topic;
    arguments["since"] = since;
    arguments["timeout"] = timeout_s;
    Json::Value answer = standin_->Call("wait_received", arguments);
    // Unlike Call, a refused or timed-out wait is no failure here; it yields null, which callers
    // test with isNull.
    return answer["ok"].asBool() ? answer["record"] : Json::Value();
}

Json::Value CloudTest::Received(const std::string& topic, int since)
{
    Json::Value arguments;
    arguments["topic"] = topic;
    arguments["since"] = since;
    // Goes through Call, so a refused query fails the test.
    return Call("received", arguments)["records"];
}

void CloudTest::SendRaw(const std::string& topic, const std::string& payload_hex)
{
    Json::Value arguments;
    arguments["topic"] = topic;
    arguments["payload"] = payload_hex;
    Call("send_raw", arguments);
}

void CloudTest::InitGateway(FakeGatewayCore& core, const std::string& mac)
{
    Json::Value product = GatewayProduct();
    core.Init(product["product_id"].asString(), product["product_key"].asString(), mac);
}

bool CloudTest::WaitForSubscriptions(const FakeGatewayCore& core, int count)
{
    // The line carries the core's client number, so only this client's subscriptions are counted.
    return WaitForLog("ZarniMQTTClient " + std::to_string(core.GetClientNumber()) + " subscribe many topic succeed.",
                      count);
}

bool CloudTest::WaitForLog(const std::string& line, int count)
{
    // Compares counts rather than testing presence, so a line logged earlier by the same client
    // must be counted too.
    return WaitUntil([&] { return CapturedLog::Count(line) >= count; }, 10000, 20);
}

void CloudTest::BringOnline(FakeGatewayCore& core)
{
    ASSERT_EQ(0, core.StartDevice());
    ASSERT_TRUE(core.WaitForState(E_CLOUD_STATE_ONLINE)) << "the gateway did not come online";
    // The fixed topics at connect, the online topics after the result.
    ASSERT_TRUE(WaitForSubscriptions(core, 2));
}

void OnlineGatewayTest::SetUp()
{
    CloudTest::SetUp();
    // When the base SetUp failed fatally, standin_ may be null, so nothing below may run.
    if (HasFatalFailure()) {
        return;
    }
    mac_ = UniqueMac();
    Json::Value device = standin_->Activate(GatewayProduct()["product_id"].asString(), mac_);
    ASSERT_TRUE(device.isObject());
    device_id_ = device["device_id"].asInt();
    device_key_ = device["device_key"].asString();
    InitGateway(core_, mac_);
    core_.SetDeviceConnectInfo(device_id_, device_key_);
    // Taken after activation and before start, so tests can ask only for messages this gateway run
    // sent.
    start_seq_ = standin_->LastSeq();
    BringOnline(core_);
}

void OnlineGatewayTest::TearDown()
{
    // The cloud client is closed before the base TearDown frees the manager.
    core_.CloseCloudClient();
    CloudTest::TearDown();
}
