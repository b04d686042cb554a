#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "AsyncHttpPool.h"
#include "CapturedLog.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "FakeProductDevice.h"
#include "JsonText.h"
#include "ProductEventRecorder.h"
#include "Property.h"
#include "SettingKeys.h"
#include "SharedStandin.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "ZarniIdentifiers.h"
#include "ZarniProductManager.h"

namespace {

// Starting value of the test clock; saved timestamps are compared with it, and the age tests move
// now_ forward from it.
constexpr int64_t kStart = 1700000000;
// Limit in milliseconds on every wait for events or for an idle pool, so a lost answer fails the
// test instead of hanging it.
constexpr int kWaitMs = 30000;

// Keeps each SetReportVersionUpgrade call as {report as 0 or 1, last version, current version};
// the test reads calls under the same mutex the callback writes under.
class VersionReportReceiver : public IProductGatewayCallback {
public:
    void SetReportVersionUpgrade(bool report, int lastVersion, int currentVersion) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back({report ? 1 : 0, lastVersion, currentVersion});
    }
    std::mutex mutex;
    std::vector<std::vector<int>> calls;
};

// The manager against the platform stand-in over HTTPS, on a product.db of
// its own and a clock the test sets.
class ProductManagerPlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin_ = SharedStandin();
        ASSERT_NE(nullptr, standin_) << StandinError();
        catalog_ = PlatformStandin::Catalog();
        Property* property = Property::GetInstance();
        property->SetProperty(PropertyKey::kApiHost, standin_->api_base());
        property->SetProperty(PropertyKey::kCmTlsVerify, "true");
        property->SetProperty(PropertyKey::kCmCaFile, standin_->ca_file());
        property->SetProperty(PropertyKey::kDownTemplate, 1);
        // The product tables must exist in the directory before Restart opens product.db there.
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kProduct, dir_.path()));
        since_ = standin_->LastSeq();
        // Cleared so that AnyContains and ExpectNoSecretLogged see only the lines this test
        // produced.
        CapturedLog::Clear();
        Restart();
    }

    void TearDown() override
    {
        manager_.reset();
        pool_.reset();
        if (standin_) {
            standin_->ClearFaults();
        }
    }

    // Empty memory on the same store, as after a restart of the gateway.
    void Restart()
    {
        // Reset before the pool is replaced, so the old manager never sees its pool destroyed
        // under it.
        manager_.reset();
        pool_ = std::make_unique<AsyncHttpPool>();
        // The clock reads now_ on each call, so a value the test stores is the time the manager
        // uses from then on.
        manager_ = std::make_unique<ZarniProductManager>(pool_.get(), [this] { return now_.load(); });
        // Reopens the same file, so stored templates survive while everything the old manager held
        // in memory is gone.
        ASSERT_EQ(0, manager_->OpenProductDatabase(dir_.File("product.db")));
    }

    const Json::Value& Product(int index) const { return catalog_["products"][index]; }
    std::string ProductId(int index) const { return Product(index)["product_id"].asString(); }

    // A device of that product, activated on the platform.
    std::unique_ptr<FakeProductDevice> Activated(const std::string& productId)
    {
        const std::string mac = UniqueMac();
        Json::Value record = standin_->Activate(productId, mac);
        // Not fatal: when activation fails the test goes on with a key and id read from a record
        // that lacks them, and fails later.
        EXPECT_TRUE(record.isObject()) << productId;
        return std::make_unique<FakeProductDevice>(productId, mac, record["device_key"].asString(),
                                                   record["device_id"].asInt());
    }

    // True once the pool has nothing queued or running; false if that has not happened within
    // kWaitMs.
    bool WaitIdle() { return WaitUntil([this] { return pool_->IsIdle(); }, kWaitMs); }

    // Only requests logged after since_ are returned, which is why tests take since_ again after a
    // Restart.
    Json::Value Requests(const std::string& prefix) { return standin_->HttpRequests(prefix, since_); }

    void Fault(const char* kind, const std::string& path, double seconds = 0, int status = 0)
    {
        ASSERT_TRUE(standin_->HttpFault(HttpFaultRule(kind, path, seconds, status)));
    }

    Json::Value Stored(const std::string& productId, int64_t* savedAt = nullptr)
    {
        Json::Value datapoints;
        int64_t at = 0;
        EXPECT_EQ(0, manager_->LoadProductDatapointFromDB(productId, datapoints, at));
        if (savedAt) {
            *savedAt = at;
        }
        return datapoints;
    }

    void ExpectNoSecretLogged(const std::vector<std::string>& secrets)
    {
        for (const std::string& secret : secrets) {
            // A secret shorter than 8 characters could appear in unrelated log text, so such a
            // value fails the check outright.
            ASSERT_GE(secret.size(), 8u);
            EXPECT_FALSE(CapturedLog::AnyContains(secret)) << "logged in clear: " << secret;
        }
    }

    PlatformStandin* standin_ = nullptr;
    Json::Value catalog_;
    TempDir dir_;
    int since_ = 0;
    // Atomic so that the test's writes and the manager's reads through the clock lambda need no
    // lock.
    std::atomic<int64_t> now_{kStart};
    ProductEventRecorder events_;
    std::unique_ptr<AsyncHttpPool> pool_;
    // Declared after pool_, so members are destroyed manager first even when TearDown did not run.
    std::unique_ptr<ZarniProductManager> manager_;
};

TEST_F(ProductManagerPlatform, TemplateIsFetchedStoredAndThenServedFromTheStore)
{
    const std::string productId = ProductId(1);
    auto device = Activated(productId);
    uint16_t queryId = 0;
    ASSERT_EQ(0, manager_->QueryDeviceProductDatapoints(*device, queryId, true));
    // The first query has nothing stored, so its event comes only after the login and the template
    // fetch.
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_PRODUCT_DATAPOINTS, 1, kWaitMs));

    const Json::Value expected = Product(1)["datapoints"];
    auto announced = events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS);
    EXPECT_EQ(productId, announced[0].text1);
    // The event carries the product id, the template as compact JSON and the device's MAC, in
    // text1, text2 and text3.
    EXPECT_EQ(JsonText::Compact(expected), announced[0].text2);
    EXPECT_EQ(device->macHex, announced[0].text3);
    int64_t savedAt = 0;
    EXPECT_EQ(expected, Stored(productId, &savedAt));
    // The clock was never moved, so the template is saved at kStart.
    EXPECT_EQ(kStart, savedAt);

    Json::Value logins = Requests("/v2/device_login");
    ASSERT_EQ(1u, logins.size());
    Json::Value login;
    ASSERT_TRUE(JsonText::Parse(logins[0]["body"].asString(), login));
    EXPECT_EQ(device->deviceKey, login["authorize_code"].asString());
    EXPECT_EQ(device->macHex, login["mac"].asString());
    EXPECT_EQ("application/json", logins[0]["headers"]["Content-Type"].asString());
    EXPECT_EQ("utf-8", logins[0]["headers"]["charsets"].asString());
    Json::Value fetches = Requests("/v2/product/" + productId + "/datapoints");
    ASSERT_EQ(1u, fetches.size());
    Json::Value answer;
    // The access token from the login answer must be the one sent as Access-Token on the template
    // fetch.
    ASSERT_TRUE(JsonText::Parse(logins[0]["answer"].asString(), answer));
    const std::string token = answer["access_token"].asString();
    EXPECT_EQ(token, fetches[0]["headers"]["Access-Token"].asString());
    ExpectNoSecretLogged({device->deviceKey, token});

    Restart();
    // Taken again so the check on "/v2/" below counts only requests made after the restart.
    since_ = standin_->LastSeq();
    events_.Clear();
    ASSERT_EQ(0, manager_->QueryDeviceProductDatapoints(*device, queryId, true));
    // Announced from the store during the call, and nothing asked of the platform.
    ASSERT_EQ(1u, events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS).size());
    EXPECT_EQ(JsonText::Compact(expected), events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS)[0].text2);
    EXPECT_TRUE(pool_->IsIdle());
    EXPECT_EQ(0u, manager_->PendingCount());
    // The stored template is under two days old, so no login and no fetch are made.
    EXPECT_EQ(0u, Requests("/v2/").size());
    Json::Value served;
    EXPECT_EQ(0, manager_->GetDeviceDataPointTemplate(productId, served));
    EXPECT_EQ(expected, served);
}

class StoredTemplateAge : public ProductManagerPlatform, public ::testing::WithParamInterface<int64_t> {};

TEST_P(StoredTemplateAge, IsFetchedAgainOnlyOnceTwoDaysOld)
{
    const int64_t age = GetParam();
    // The boundary is 172800 seconds, two days of 86400: an age of 172799 keeps the stored
    // template, 172800 fetches again.
    const bool stale = age >= 172800;
    const std::string productId = ProductId(2);
    auto device = Activated(productId);
    // An older form of the template, so that a new fetch shows.
    Json::Value older(Json::arrayValue);
    older.append(Product(2)["datapoints"][0]);
    // Saved while the clock still reads kStart, so the stored template is exactly age seconds old
    // once now_ moves.
    ASSERT_EQ(0, manager_->SetProductDatapointByPID(productId, older));
    now_ = kStart + age;
    // Clears memory, so the query below has to go through the store and its saved time.
    Restart();

    uint16_t queryId = 0;
    ASSERT_EQ(0, manager_->QueryDeviceProductDatapoints(*device, queryId, true));
    // A stale template is announced twice, first from the store and again after the fetch; a fresh
    // one only once.
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_PRODUCT_DATAPOINTS, stale ? 2 : 1, kWaitMs));
    ASSERT_TRUE(WaitIdle());
    // The first announcement always comes from the store, whether or not a fetch follows.
    EXPECT_EQ(JsonText::Compact(older), events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS)[0].text2);
    EXPECT_EQ(stale ? 1u : 0u, Requests("/v2/product/" + productId + "/datapoints").size());
    int64_t savedAt = 0;
    EXPECT_EQ(stale ? Product(2)["datapoints"] : older, Stored(productId, &savedAt));
    // Example: age 172800 saves the fetched template at 1700172800; age 172799 leaves the saved
    // time at kStart.
    EXPECT_EQ(stale ? kStart + age : kStart, savedAt);
}

// The two values sit one second either side of the refetch boundary.
INSTANTIATE_TEST_SUITE_P(Ages, StoredTemplateAge, ::testing::Values(172799, 172800));

struct FailureCase {
    const char* name;
    const char* kind;
    const char* path; // after the API base; "{pid}" is the product id
    double seconds;
    int status;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedFetch : public ProductManagerPlatform, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedFetch, EndsTheRequestAndKeepsTheCachedTemplate)
{
    const FailureCase& c = GetParam();
    const std::string productId = ProductId(1);
    auto device = Activated(productId);
    ASSERT_EQ(0, manager_->SetProductDatapointByPID(productId, Product(1)["datapoints"]));
    // Two days past the saved time, so the query starts a fetch and the fault can make it fail.
    now_ = kStart + 172800;
    Restart();
    pool_->SetRequestTimeout(3000);
    std::string path = c.path;
    if (path.find("{pid}") != std::string::npos) {
        // Replaces the first "{pid}" only; 5 is that placeholder's length.
        path.replace(path.find("{pid}"), 5, productId);
    }
    Fault(c.kind, path, c.seconds, c.status);

    uint16_t queryId = 0;
    ASSERT_EQ(0, manager_->QueryDeviceProductDatapoints(*device, queryId, true));
    ASSERT_TRUE(WaitIdle());
    // The failing request was made and answered as the fault says.
    Json::Value failed = Requests(path);
    ASSERT_EQ(1u, failed.size());
    // A stall logs status 0; every other case logs the status the fault sets, such as 500, 401, or
    // 200 for the answer that carries an error.
    EXPECT_EQ(std::string(c.kind) == "stall" ? 0 : c.status, failed[0]["status"].asInt());

    Json::Value kept;
    EXPECT_EQ(0, manager_->GetDeviceDataPointTemplate(productId, kept));
    EXPECT_EQ(Product(1)["datapoints"], kept);
    int64_t savedAt = 0;
    EXPECT_EQ(Product(1)["datapoints"], Stored(productId, &savedAt));
    // A failed fetch writes nothing, so the saved time stays at kStart.
    EXPECT_EQ(kStart, savedAt);
    // The only announcement is the one from the store; a failure adds none.
    EXPECT_EQ(1u, events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS).size());
    // The failed request is ended rather than left waiting.
    EXPECT_EQ(0u, manager_->PendingCount());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedFetch,
    ::testing::Values(FailureCase{"TemplateAnswers500", "status", "/v2/product/{pid}/datapoints", 0, 500},
                      FailureCase{"TemplateStalls", "stall", "/v2/product/{pid}/datapoints", 8, 0},
                      FailureCase{"TemplateAnswers200WithAnError", "status", "/v2/product/{pid}/datapoints", 0, 200},
                      FailureCase{"LoginAnswers500", "status", "/v2/device_login", 0, 500},
                      FailureCase{"TokenRefused", "refuse_token", "/v2/product/{pid}/datapoints", 0, 401}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ProductManagerPlatform, SecondQueryWhileTheLoginIsQueuedCancelsTheFirst)
{
    const std::string productId = ProductId(1);
    auto device = Activated(productId);
    // Holds the worker while both queries queue their logins.
    Fault("stall", "/v2/hold", 1.5);
    // Nothing is done with this answer; the request is there only to hold the worker for 1.5
    // seconds.
    pool_->HttpGet(standin_->api_base() + "/v2/hold", {}, nullptr, nullptr);
    uint16_t queryId = 0;
    manager_->QueryDeviceProductDatapoints(*device, queryId, true);
    uint16_t first = queryId;
    manager_->QueryDeviceProductDatapoints(*device, queryId, true);
    // Each query is given its own id, so the log line below can name the first one.
    ASSERT_NE(first, queryId);
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_PRODUCT_DATAPOINTS, 1, kWaitMs));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(1u, Requests("/v2/device_login").size());
    EXPECT_EQ(1u, Requests("/v2/product/" + productId + "/datapoints").size());
    EXPECT_EQ(1u, events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS).size());
    EXPECT_TRUE(CapturedLog::AnyContains("Http task " + std::to_string(first) + " cancel,step:2,result:1"));
}

TEST_F(ProductManagerPlatform, ProductIdWithReservedCharactersTravelsEncoded)
{
    const std::string productId = "odd/id ?#%'" + UniqueMac();
    Json::Value product;
    product["product_id"] = productId;
    product["product_key"] = "key";
    Json::Value datapoint;
    datapoint["index"] = 1;
    datapoint["type"] = 1;
    datapoint["name"] = "On";
    product["datapoints"].append(datapoint);
    Json::Value arguments;
    arguments["product"] = product;
    ASSERT_TRUE(standin_->Call("add_product", arguments)["ok"].asBool());
    auto device = Activated(productId);

    uint16_t queryId = 0;
    manager_->QueryDeviceProductDatapoints(*device, queryId, true);
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_PRODUCT_DATAPOINTS, 1, kWaitMs));
    EXPECT_EQ(productId, events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS)[0].text1);
    EXPECT_EQ(product["datapoints"], Stored(productId));
    Json::Value fetches = Requests("/v2/product/" + productId + "/datapoints");
    ASSERT_EQ(1u, fetches.size());
    EXPECT_EQ(200, fetches[0]["status"].asInt());
}

TEST_F(ProductManagerPlatform, FirmwareCheckAnswersWithTheOfferOrWithNothing)
{
    auto device = Activated(ProductId(0));
    // Here the event's number is the message id passed in (77, 78, 79), and the device reports
    // current version 3 or 4.
    ASSERT_EQ(0, manager_->CheckDeviceFirmware(*device, 77, 1, 3, 0));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_FIRMWARE_CHECK, 1, kWaitMs));
    ASSERT_EQ(0, manager_->CheckDeviceFirmware(*device, 78, 1, 4, 0));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_FIRMWARE_CHECK, 2, kWaitMs));
    // A login that fails is answered too, or the device would wait for ever.
    FakeProductDevice wrongKey(device->productId, device->macHex, "not-the-key", device->deviceId);
    ASSERT_EQ(0, manager_->CheckDeviceFirmware(wrongKey, 79, 1, 3, 0));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_FIRMWARE_CHECK, 3, kWaitMs));

    auto checks = events_.Of(ZARNI_EVENT_FIRMWARE_CHECK);
    EXPECT_EQ(device->macHex, checks[0].text1);
    EXPECT_EQ(77, checks[0].number);
    Json::Value offer;
    ASSERT_TRUE(checks[0].has3 && JsonText::Parse(checks[0].text3, offer));
    // Version 3 is offered target 4, sent as JSON in text3; version 4 gets no offer and no text3.
    EXPECT_EQ(4, offer["target_version"].asInt());
    EXPECT_EQ(78, checks[1].number);
    EXPECT_FALSE(checks[1].has3);
    EXPECT_EQ(79, checks[2].number);
    EXPECT_FALSE(checks[2].has3);

    Json::Value requests = Requests("/v2/upgrade/firmware/check/" + std::to_string(device->deviceId));
    // Two requests only: the wrong-key check ends at its failed login and never reaches this path.
    ASSERT_EQ(2u, requests.size());
    Json::Value body;
    ASSERT_TRUE(JsonText::Parse(requests[0]["body"].asString(), body));
    EXPECT_EQ(ProductId(0), body["product_id"].asString());
    EXPECT_EQ(3, body["current_version"].asInt());
}

TEST_F(ProductManagerPlatform, SelfReportOfTheFirmwareIsRecordedAndEndsThePendingReport)
{
    TempDir coreDir;
    Property::GetInstance()->SetProperty(PropertyKey::kDbPath, coreDir.path());
    // The core tables are created in their own directory, named by kDbPath, because the report
    // writes the gateway's software version there.
    ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kCore, coreDir.path()));
    CoreDatabase* core = CoreDatabase::GetInstance();
    VersionReportReceiver receiver;
    manager_->SetGatewayCallback(&receiver);
    auto device = Activated(ProductId(0));

    Json::Value report;
    report["msg_id"] = 12;
    report["type"] = 1;
    report["mod"] = 0;
    report["identify"] = 0;
    report["last_version"] = 3;
    report["current_version"] = 4;
    report["result"] = 0;
    report["desc"] = "upgraded";
    report["start_date"] = "2024-01-02 03:04:05";
    ASSERT_EQ(0, manager_->ReportDeviceFirmware(*device, true, report));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_FIRMWARE_REPORT, 1, kWaitMs));

    auto reports = events_.Of(ZARNI_EVENT_FIRMWARE_REPORT);
    EXPECT_EQ(device->macHex, reports[0].text1);
    EXPECT_EQ(12, reports[0].number);
    // The event's text3 carries the report's start_date unchanged.
    EXPECT_EQ("2024-01-02 03:04:05", reports[0].text3);
    {
        std::lock_guard<std::mutex> guard(receiver.mutex);
        // Exactly one call, with the report flag off and versions 3 and 4 taken from the report.
        EXPECT_EQ((std::vector<std::vector<int>>{{0, 3, 4}}), receiver.calls);
    }
    int version = 0;
    EXPECT_EQ(0, core->GetGatewayProperty(PropertyKey::kSoftwareVersion, version, 0));
    EXPECT_EQ(4, version);
    Json::Value kept = standin_->Call("firmware_reports")["reports"];
    ASSERT_FALSE(kept.empty());
    Json::Value last = kept[kept.size() - 1];
    EXPECT_EQ(device->deviceId, last["device_id"].asInt());
    EXPECT_EQ("upgraded", last["desc"].asString());
    EXPECT_FALSE(last.isMember("end_date"));

    // Undoes global state, callback, core singleton and kDbPath, that later tests would otherwise
    // share.
    manager_->SetGatewayCallback(nullptr);
    CoreDatabase::FreeInstance();
    Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
}

TEST_F(ProductManagerPlatform, DeviceNameReachesThePlatformWithThePlatformToken)
{
    auto device = Activated(ProductId(1));
    device->name = "Hall";
    manager_->SetPlatformToken("not-the-platform-token");
    ASSERT_EQ(0, manager_->UpdateDeviceCloudName(*device));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_DEVICE_NAME_UPDATE, 1, kWaitMs));
    auto refused = events_.Of(ZARNI_EVENT_DEVICE_NAME_UPDATE)[0];
    EXPECT_EQ(device->macHex, refused.text1);
    EXPECT_FALSE(refused.hasNumber);
    EXPECT_TRUE(CapturedLog::AnyContains(device->macHex + " UPDATE NAME fail!code:401"));

    const std::string token = catalog_["platform_tokens"][0].asString();
    manager_->SetPlatformToken(token);
    device->updating = false;
    ASSERT_EQ(0, manager_->UpdateDeviceCloudName(*device));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_DEVICE_NAME_UPDATE, 2, kWaitMs));
    auto accepted = events_.Of(ZARNI_EVENT_DEVICE_NAME_UPDATE)[1];
    EXPECT_TRUE(accepted.hasNumber);
    // An accepted update is announced with the device's id as its number.
    EXPECT_EQ(device->deviceId, accepted.number);
    Json::Value arguments;
    arguments["device_id"] = device->deviceId;
    EXPECT_EQ("Hall", standin_->Call("device", arguments)["device"]["name"].asString());
    ExpectNoSecretLogged({token});
}

TEST_F(ProductManagerPlatform, SceneTokenIsIssuedRefreshedOnceAndThenRefused)
{
    const Json::Value certificate = catalog_["certificates"][0];
    uint16_t taskId = 0;
    // Issued from the catalog's first certificate; text1 and text2 hold the tokens, and text2 is
    // what a refresh takes.
    ASSERT_EQ(0, manager_->HTTPGetSEPAccessToken(ProductId(0), "A1B2C3D4E5F6", certificate["cid"].asString(),
                                                 certificate["ckey"].asString(), taskId));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_SCENE_TOKEN, 1, kWaitMs));
    auto issued = events_.Of(ZARNI_EVENT_SCENE_TOKEN)[0];
    ASSERT_TRUE(issued.has1 && issued.has2);
    // Expected lifetime as the event's number.
    EXPECT_EQ(7200, issued.number);

    taskId = 0;
    ASSERT_EQ(0, manager_->HTTPRefreshSEPToken(issued.text2, taskId));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_SCENE_TOKEN, 2, kWaitMs));
    auto renewed = events_.Of(ZARNI_EVENT_SCENE_TOKEN)[1];
    ASSERT_TRUE(renewed.has1 && renewed.has2);
    // A refresh gives a new text1.
    EXPECT_NE(issued.text1, renewed.text1);

    taskId = 0;
    ASSERT_EQ(0, manager_->HTTPRefreshSEPToken(issued.text2, taskId));
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_SCENE_TOKEN, 3, kWaitMs));
    auto refused = events_.Of(ZARNI_EVENT_SCENE_TOKEN)[2];
    EXPECT_FALSE(refused.has1);
    EXPECT_FALSE(refused.has2);
    // A refusal is announced with neither token and -1 as the number.
    EXPECT_EQ(-1, refused.number);
    EXPECT_TRUE(CapturedLog::AnyContains("get SEP token fail!!! event:11"));
    ExpectNoSecretLogged({issued.text1, issued.text2, renewed.text1, renewed.text2});
}

} // namespace
