/*
 * Unit tests for the product manager's template store, template queries, cloud-name updates,
 * firmware requests and scene-token requests. They run against a temporary product database and a
 * pool whose worker is stopped, so queued requests can be counted instead of sent. The fixture's
 * clock is an atomic that tests move to age stored templates, and Restart builds a fresh manager
 * on the same file so that only what reached the database survives. A second group calls
 * OnResponse directly with hand-built answers, relying on task ids following one another from the
 * first one issued. A singleton test checks that the process-wide instance opens and reopens its
 * store under the configured database path.
 */
#include <atomic>
#include <memory>
#include <sqlite3.h>
#include <string>

#include <gtest/gtest.h>

#include "AsyncHttpPool.h"
#include "CapturedLog.h"
#include "DatabaseSchema.h"
#include "FakeProductDevice.h"
#include "JsonText.h"
#include "PlatformStandin.h"
#include "ProductEventRecorder.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "ZarniCore_Utils.h"
#include "ZarniIdentifiers.h"
#include "ZarniProductManager.h"

namespace {

// Fixed clock value that every fixture reads through now_; stored ages are measured back from it.
constexpr int64_t kNow = 1700000000;
const char* const kProduct = PlatformStandin::ProductId("One-gang switch");
const char* const kTemplate = R"([{"index":1,"name":"PowerSwitch","type":1}])";

// Parses template text into a Json::Value; with the default argument it yields the value the
// round-trip, query and singleton tests compare against.
Json::Value Template(const char* text = kTemplate)
{
    Json::Value value;
    JsonText::Parse(text, value);
    return value;
}

// The manager on a pool whose worker is stopped: every request it starts
// stays queued where the test can count it, and nothing reaches a network.
class ProductManagerUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Install();
        CapturedLog::Clear();
        // Stopping the pool before the manager exists keeps every request the manager queues from
        // running, so QueuedCount and the log reflect only what the test caused.
        pool_.Stop();
        Property* property = Property::GetInstance();
        // Template download is switched on for each test; TemplateQuery turns it off for some
        // cases and TearDown sets it back, because Property is a process-wide singleton shared by
        // every test.
        property->SetProperty(PropertyKey::kDownTemplate, 1);
        property->SetProperty(PropertyKey::kApiHost, "http://127.0.0.1:9");
        // Tables must exist before OpenProductDatabase, which every test here expects to succeed
        // on the temporary directory.
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kProduct, dir_.path()));
        // The clock lambda reads now_ at each call, so StoreAged and the in-memory test can shift
        // time after the manager is built.
        manager_ = std::make_unique<ZarniProductManager>(&pool_, [this] { return now_.load(); });
        ASSERT_EQ(0, manager_->OpenProductDatabase(dir_.File("product.db")));
    }

    void TearDown() override { Property::GetInstance()->SetProperty(PropertyKey::kDownTemplate, 1); }

    // A manager with empty memory on the same file, as after a restart.
    void Restart()
    {
        // The new manager is built and assigned before the old one is destroyed, dropping its
        // in-memory templates; the pool is shared, so queue counts carry over.
        manager_ = std::make_unique<ZarniProductManager>(&pool_, [this] { return now_.load(); });
        ASSERT_EQ(0, manager_->OpenProductDatabase(dir_.File("product.db")));
    }

    // Saves a template as if written age seconds before kNow, then restarts so the next lookup
    // must read it, with its saved time, from the database rather than memory. Example: age 172800
    // stamps the row at 1700000000 - 172800 = 1699827200.
    void StoreAged(int64_t age, const char* text = kTemplate)
    {
        now_ = kNow - age;
        // The row takes the clock value at the moment of this call, which is why now_ is moved
        // before it and restored after it.
        ASSERT_EQ(0, manager_->SetProductDatapointByPID(kProduct, Template(text)));
        now_ = kNow;
        Restart();
    }

    // Writes straight to the product file through sqlite, bypassing the manager, to plant rows
    // that the manager's own save path would refuse.
    void ExecSql(const char* sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(dir_.File("product.db").c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }

    TempDir dir_;
    AsyncHttpPool pool_;
    std::atomic<int64_t> now_{kNow};
    ProductEventRecorder events_;
    std::unique_ptr<ZarniProductManager> manager_;
    FakeProductDevice device_{kProduct, "A1B2C3D4E5F6", "0123456789abcdef0123456789abcdef", 100001};
};

// Each id is hostile to SQL built by pasting text: a quote-terminated statement, mixed quotes and
// backslash, and URL-special characters. All must save and load unchanged with the saved time
// equal to kNow.
TEST_F(ProductManagerUnit, TemplateRoundTripsThroughTheStoreWhateverTheProductId)
{
    const char* ids[] = {kProduct, "x'); DROP TABLE PRODUCTS;--", "quote'\"and\\", "odd/id ?#%"};
    const char* text = R"([{"index":1,"name":"it's \"quoted\"","type":6},{"index":2,"name":"b","type":2}])";
    for (const char* id : ids) {
        int64_t savedAt = 0;
        ASSERT_EQ(0, manager_->SaveProductDatapointToDB(id, Template(text), savedAt)) << id;
        EXPECT_EQ(kNow, savedAt);
    }
    for (const char* id : ids) {
        Json::Value loaded;
        int64_t savedAt = 0;
        ASSERT_EQ(0, manager_->LoadProductDatapointFromDB(id, loaded, savedAt)) << id;
        EXPECT_EQ(Template(text), loaded) << id;
        EXPECT_EQ(kNow, savedAt);
    }
    Json::Value missing;
    int64_t savedAt = 7;
    // A product with no row is not an error: the call returns 0 with a null value and resets
    // savedAt from 7 to 0.
    EXPECT_EQ(0, manager_->LoadProductDatapointFromDB("no-such-product", missing, savedAt));
    EXPECT_TRUE(missing.isNull());
    EXPECT_EQ(0, savedAt);
}

TEST_F(ProductManagerUnit, ClosedStoreIsReportedAndNoTemplateIsKnown)
{
    // Release closes the store; afterwards save and load report the closed database while the
    // template lookup only refuses.
    manager_->Release();
    int64_t savedAt = 0;
    Json::Value loaded;
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, manager_->SaveProductDatapointToDB(kProduct, Template(), savedAt));
    EXPECT_EQ(ZARNI_ERR_DB_NOT_OPEN, manager_->LoadProductDatapointFromDB(kProduct, loaded, savedAt));
    EXPECT_EQ(ZARNI_ERR_REFUSED, manager_->GetDeviceDataPointTemplate(kProduct, loaded));
}

TEST_F(ProductManagerUnit, SomethingThatIsNoTemplateNeverReplacesOne)
{
    StoreAged(10);
    // None of these is a template: a JSON null, an object shaped like an error reply, and an array
    // entry without name and type. Each must be refused by both the database path and the
    // in-memory path, and the earlier template must still be served, even after a restart.
    for (const char* text : {"null", R"({"code":200,"msg":"injected failure"})", R"([{"index":1}])"}) {
        Json::Value bad;
        JsonText::Parse(text, bad);
        int64_t savedAt = 0;
        EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_->SaveProductDatapointToDB(kProduct, bad, savedAt));
        EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_->SetProductDatapointByPID(kProduct, bad));
    }
    Json::Value kept;
    EXPECT_EQ(0, manager_->GetDeviceDataPointTemplate(kProduct, kept));
    EXPECT_EQ(Template(), kept);
    Restart();
    EXPECT_EQ(0, manager_->GetDeviceDataPointTemplate(kProduct, kept));
    EXPECT_EQ(Template(), kept);
}

TEST_F(ProductManagerUnit, UnreadableStoredRowCountsAsMissing)
{
    // The planted datapoints column is not JSON; the lookup must treat the row as absent rather
    // than return part of it.
    ExecSql((std::string("INSERT INTO PRODUCTS (product_id, datapoints, datapoints_update_time) VALUES ('") +
             kProduct + "', '{not json', 1700000000)")
                .c_str());
    Json::Value loaded;
    EXPECT_EQ(ZARNI_ERR_REFUSED, manager_->GetDeviceDataPointTemplate(kProduct, loaded));
    uint16_t queryId = 0;
    // The lookup above left a null entry, which asks for a fetch even unforced.
    EXPECT_EQ(0, manager_->QueryDeviceProductDatapoints(device_, queryId, false));
    EXPECT_NE(0, queryId);
    EXPECT_EQ(1u, pool_.QueuedCount());
}

// One row of the query table: whether a template is stored and its age, whether the fetch is
// forced, the download flag, whether the device has a key, and whether a login is expected to be
// queued.
struct QueryCase {
    const char* name;
    bool stored;
    int64_t storedAge;
    bool force;
    int downTemplate;
    bool hasKey;
    bool fetches;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class TemplateQuery : public ProductManagerUnit, public ::testing::WithParamInterface<QueryCase> {};

// A stored template is announced once whatever the flags. A fetch needs force, the download flag,
// a device key, and either no template or one that is too old or dated in the future. A fetch
// shows as one queued request, one pending entry and a non-zero query id.
TEST_P(TemplateQuery, AnnouncesWhatIsKnownAndFetchesOnlyWhenDue)
{
    const QueryCase& c = GetParam();
    if (c.stored) {
        StoreAged(c.storedAge);
    }
    Property::GetInstance()->SetProperty(PropertyKey::kDownTemplate, c.downTemplate);
    if (!c.hasKey) {
        // An empty key must stop the fetch before anything is queued, even when forced with no
        // template.
        device_.deviceKey.clear();
    }
    uint16_t queryId = 0;
    EXPECT_EQ(0, manager_->QueryDeviceProductDatapoints(device_, queryId, c.force));

    EXPECT_EQ(c.fetches ? 1u : 0u, pool_.QueuedCount());
    EXPECT_EQ(c.fetches ? 1u : 0u, manager_->PendingCount());
    EXPECT_EQ(c.fetches, queryId != 0);
    auto announced = events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS);
    // Announcement depends only on whether a template was stored, not on fetching: the stale
    // forced case both announces and fetches.
    ASSERT_EQ(c.stored ? 1u : 0u, announced.size());
    if (!announced.empty()) {
        EXPECT_EQ(kProduct, announced[0].text1);
        EXPECT_EQ(kTemplate, announced[0].text2);
        EXPECT_EQ("A1B2C3D4E5F6", announced[0].text3);
    }
}

// Ages 172799 and 172800 pin the freshness boundary: one second less counts as fresh, exactly
// 172800 is stale, and a negative age (saved after now) is treated like a stale one.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateQuery,
    ::testing::Values(QueryCase{"MissingForced", false, 0, true, 1, true, true},
                      QueryCase{"MissingUnforced", false, 0, false, 1, true, false},
                      QueryCase{"FreshForced", true, 172799, true, 1, true, false},
                      QueryCase{"StaleForced", true, 172800, true, 1, true, true},
                      QueryCase{"StaleUnforced", true, 172800, false, 1, true, false},
                      QueryCase{"SavedInTheFutureForced", true, -100, true, 1, true, true},
                      QueryCase{"StaleForcedDownloadOff", true, 172800, true, 0, true, false},
                      QueryCase{"MissingForcedDownloadOff", false, 0, true, 0, true, false},
                      QueryCase{"MissingForcedNoDeviceKey", false, 0, true, 1, false, false}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST_F(ProductManagerUnit, TemplateInMemoryIsServedUntilTheProcessEnds)
{
    ASSERT_EQ(0, manager_->SetProductDatapointByPID(kProduct, Template()));
    // Ten times the stale age later, a template set in this process's memory is still served and
    // no login is queued, so memory is not aged out the way a stored row is.
    now_ = kNow + 10 * 172800;
    uint16_t queryId = 0;
    EXPECT_EQ(0, manager_->QueryDeviceProductDatapoints(device_, queryId, true));
    EXPECT_EQ(0u, pool_.QueuedCount());
    EXPECT_TRUE(events_.WaitFor(ZARNI_EVENT_PRODUCT_DATAPOINTS, 1, 0));
}

// Two forced queries for the same device return different ids. The first login, still queued
// because the worker is stopped, must end up cancelled while the second runs to its end.
TEST_F(ProductManagerUnit, SecondQueryCancelsTheLoginStillQueued)
{
    uint16_t queryId = 0;
    manager_->QueryDeviceProductDatapoints(device_, queryId, true);
    uint16_t first = queryId;
    manager_->QueryDeviceProductDatapoints(device_, queryId, true);
    ASSERT_NE(first, queryId);
    // An id that was not queued is answered with kNotQueued and leaves the queue alone.
    EXPECT_EQ(AsyncHttpPool::kNotQueued, pool_.Cancel(77));
    // Only once the worker runs does the log show the first task cancelled and the pending entries
    // drain to zero.
    pool_.Start();
    ASSERT_TRUE(WaitUntil([this] { return pool_.IsIdle(); }, 20000));
    EXPECT_TRUE(CapturedLog::AnyContains("Http task " + std::to_string(first) + " cancel,step:2,result:1"));
    EXPECT_FALSE(CapturedLog::AnyContains("Http task " + std::to_string(queryId) + " cancel"));
    EXPECT_EQ(0u, manager_->PendingCount());
}

// updating and cloudInit are the device's flags before the call; error is the log prefix expected
// before the MAC, empty when no log line is checked.
struct NameCase {
    const char* name;
    bool updating;
    bool cloudInit;
    const char* deviceName;
    const char* token;
    const char* error;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameUpdate : public ProductManagerUnit, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameUpdate, IsRefusedUntilThereIsANewNameAndAToken)
{
    const NameCase& c = GetParam();
    device_.updating = c.updating;
    device_.nameCloudInit = c.cloudInit;
    device_.name = c.deviceName;
    manager_->SetPlatformToken(c.token);
    // Accepted only when no error is expected and no update is already running; AlreadyUpdating is
    // refused with no log line checked.
    bool accepted = *c.error == '\0' && !c.updating;
    EXPECT_EQ(accepted ? 0 : ZARNI_ERR_REFUSED, manager_->UpdateDeviceCloudName(device_));
    EXPECT_EQ(accepted ? 1u : 0u, pool_.QueuedCount());
    // An accepted call sets the updating flag and a call on an updating device leaves it set;
    // every other refusal leaves it false.
    EXPECT_EQ(accepted || c.updating, device_.updating.load());
    if (*c.error) {
        EXPECT_TRUE(CapturedLog::AnyContains(std::string(c.error) + "A1B2C3D4E5F6"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameUpdate,
    ::testing::Values(
        NameCase{"Accepted", false, false, "Hall", "platform-token", ""},
        NameCase{"AlreadyUpdating", true, false, "Hall", "platform-token", ""},
        NameCase{"CloudHasIt", false, true, "Hall", "platform-token",
                 "Update device name to cloud, devicename is already cloud init....mac:"},
        NameCase{"NoName", false, false, "", "platform-token", "Update device name to cloud, devicename is null....mac:"},
        NameCase{"NoToken", false, false, "Hall", "", "UpdateDeviceCloudName no platform token!mac:"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(ProductManagerUnit, FirmwareRequestsNeedADeviceKeyAndAReportObject)
{
    Json::Value report;
    report["msg_id"] = 9;
    // A report that is not a JSON object is refused as a bad argument while the key is still
    // present; once the key is cleared, both check and report are refused, the check logs the MAC
    // and msgid, and nothing is queued.
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_->ReportDeviceFirmware(device_, false, Json::Value("x")));
    device_.deviceKey.clear();
    EXPECT_EQ(ZARNI_ERR_REFUSED, manager_->CheckDeviceFirmware(device_, 9, 1, 3, 0));
    EXPECT_EQ(ZARNI_ERR_REFUSED, manager_->ReportDeviceFirmware(device_, false, report));
    EXPECT_TRUE(CapturedLog::AnyContains("CheckDeviceFirmware no device key!mac:A1B2C3D4E5F6,msgid:9 "));
    EXPECT_EQ(0u, pool_.QueuedCount());
}

TEST_F(ProductManagerUnit, SceneTokenRequestReplacesTheOneInFlightAndLogsNoSecret)
{
    const std::string key = PlatformStandin::CertificateKey();
    uint16_t taskId = 0;
    // Getting a scene token and then refreshing leaves two queued requests with different ids, the
    // second overwriting taskId; an empty refresh token is refused.
    ASSERT_EQ(0, manager_->HTTPGetSEPAccessToken(kProduct, "A1B2C3D4E5F6", PlatformStandin::CertificateId(), key, taskId));
    uint16_t first = taskId;
    ASSERT_EQ(0, manager_->HTTPRefreshSEPToken("refresh-0123456789abcdef", taskId));
    EXPECT_NE(first, taskId);
    EXPECT_EQ(2u, pool_.QueuedCount());
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_->HTTPRefreshSEPToken("", taskId));
    manager_->SetPlatformToken("platform-token-0123456789");

    // Both post bodies are logged, yet no log line may hold the md5 of certificate id plus key,
    // the refresh token or the platform token.
    EXPECT_EQ(2, CapturedLog::CountContaining("Http post body: "));
    for (const std::string& secret : {ZarniCore_Utils::md5_hex_32(PlatformStandin::CertificateId() + key),
                                      std::string("refresh-0123456789abcdef"),
                                      std::string("platform-token-0123456789")}) {
        EXPECT_FALSE(CapturedLog::AnyContains(secret)) << secret;
    }
}

} // namespace

namespace {

// GetInstance builds the process-wide manager and the shared pool, opening product.db under the
// configured path. FreeInstance closes the store but keeps the object: GetInstanceOnly returns the
// same pointer, and the next GetInstance reopens the file, where the saved template is found
// again.
TEST(ProductManagerSingleton, OpensTheStoreUnderDbPathAndReopensItAfterFree)
{
    TempDir dir;
    Property::GetInstance()->SetProperty(PropertyKey::kDbPath, dir.path());
    ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kProduct, dir.path()));
    ZarniProductManager* manager = ZarniProductManager::GetInstance();
    EXPECT_NE(nullptr, AsyncHttpPool::GetInstanceOnly());
    EXPECT_EQ(dir.File("product.db"), manager->GetPath());
    ASSERT_EQ(0, manager->SetProductDatapointByPID(kProduct, Template()));

    ZarniProductManager::FreeInstance();
    EXPECT_EQ(nullptr, manager->GetDB());
    EXPECT_EQ(manager, ZarniProductManager::GetInstanceOnly());
    EXPECT_EQ(manager, ZarniProductManager::GetInstance());
    EXPECT_NE(nullptr, manager->GetDB());
    Json::Value stored;
    EXPECT_EQ(0, manager->GetDeviceDataPointTemplate(kProduct, stored));
    EXPECT_EQ(Template(), stored);

    ZarniProductManager::FreeInstance();
    // Clears the path so later tests reading the singleton property start without this temporary
    // directory.
    Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
}

const char* const kPid = "1603bcc0b8a103e91603bcc0b8a16002";
const char* const kDeviceMac = "A1B2C3D4E5F7";
const char* const kToken = R"({"access_token":"token-1"})";

// Answers handed to the manager as the pool would hand them: the pool's
// worker never runs, so the task ids follow one another from the first.
class ProductResponses : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Install();
        CapturedLog::Clear();
        pool_.Stop();
        Property::GetInstance()->SetProperty(PropertyKey::kDownTemplate, 1);
        Property::GetInstance()->SetProperty(PropertyKey::kApiHost, "http://127.0.0.1:9");
        // A constant clock is enough here since no test in this group ages a template.
        manager_ = std::make_unique<ZarniProductManager>(&pool_, [] { return int64_t{1700000000}; });
    }

    // The id of the login that a template query starts.
    uint16_t TemplateLogin()
    {
        // No database is opened in this fixture, so nothing is stored and the forced query always
        // queues its login.
        uint16_t query = 0;
        manager_->QueryDeviceProductDatapoints(device_, query, true);
        return query;
    }

    void Answer(uint16_t task, const std::string& path, int status, const std::string& body)
    {
        // Builds the URL from the same host the fixture configured, as the pool would; no handle
        // is passed in the third argument.
        manager_->OnResponse(task, "http://127.0.0.1:9" + path, nullptr, status, body);
    }

    AsyncHttpPool pool_;
    ProductEventRecorder events_;
    std::unique_ptr<ZarniProductManager> manager_;
    FakeProductDevice device_{kPid, kDeviceMac, "0123456789abcdef0123456789abcdef", 100002};
};

TEST_F(ProductResponses, AnswerOfNoTaskInFlightIsDropped)
{
    // Id 4242 was never issued, so the answer is logged as unknown, starts no request and raises
    // no event.
    Answer(4242, "/v2/device_login", 200, kToken);
    EXPECT_TRUE(CapturedLog::AnyContains("ZarniProductManager::OnResponse PRODUCT ID unknown!"));
    EXPECT_EQ(0u, pool_.QueuedCount());
    EXPECT_TRUE(events_.All().empty());
}

// A template that comes back for another address than the product's own is
// not taken as the product's.
TEST_F(ProductResponses, TemplateForAnotherProductsAddressIsDropped)
{
    // The login's answer makes the manager queue the template fetch under the next task id.
    // Answering that id with another product's path must log that this pid was not found, store no
    // template, announce nothing and clear the pending entry.
    const uint16_t login = TemplateLogin();
    Answer(login, "/v2/device_login", 200, kToken);
    const uint16_t fetch = AsyncHttpPool::NextTaskId(login);
    Answer(fetch, "/v2/product/other/datapoints", 200, R"([{"index":1,"name":"On","type":1}])");
    EXPECT_TRUE(CapturedLog::AnyContains(std::string("not find pid:") + kPid));
    Json::Value kept;
    EXPECT_EQ(ZARNI_ERR_REFUSED, manager_->GetDeviceDataPointTemplate(kPid, kept));
    EXPECT_TRUE(events_.Of(ZARNI_EVENT_PRODUCT_DATAPOINTS).empty());
    EXPECT_EQ(0u, manager_->PendingCount());
}

struct ReportCase {
    const char* name;
    int login_status;
    // 0: the report itself is not answered (the login failed).
    int report_status;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class FailedReport : public ProductResponses, public ::testing::WithParamInterface<ReportCase> {};

// The device waits for the answer to its report: a failure at either step
// is an answer too, without a start date, and the gateway's own version is
// not taken as reported.
TEST_P(FailedReport, AnswersTheDeviceWithoutAStartDate)
{
    const ReportCase& c = GetParam();
    Json::Value report;
    report["msg_id"] = 21;
    report["current_version"] = 7;
    report["start_date"] = "2024-01-02";
    // The template login takes the first id and the report's login the next, so the id is known
    // before ReportDeviceFirmware is called. The template login also stays pending to show the
    // report's entries are removed on failure.
    const uint16_t login = AsyncHttpPool::NextTaskId(TemplateLogin());
    ASSERT_EQ(0, manager_->ReportDeviceFirmware(device_, true, report));
    // A refused login gets an empty object body; an accepted one gets the token, so the report
    // request follows with the next id.
    Answer(login, "/v2/device_login", c.login_status, c.login_status == 200 ? kToken : "{}");
    if (c.report_status) {
        Answer(AsyncHttpPool::NextTaskId(login), "/v2/upgrade/firmware/report/100002", c.report_status, "");
    }
    ASSERT_TRUE(events_.WaitFor(ZARNI_EVENT_FIRMWARE_REPORT, 1, 0));
    const ProductEventRecorder::Event event = events_.Of(ZARNI_EVENT_FIRMWARE_REPORT)[0];
    EXPECT_EQ(kDeviceMac, event.text1);
    EXPECT_EQ(21, event.number);
    EXPECT_FALSE(event.has3);
    // One pending entry, the template login, proves that the report's own entries were removed
    // when either step failed.
    EXPECT_EQ(1u, manager_->PendingCount()) << "only the template login is left";
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedReport,
                         ::testing::Values(ReportCase{"LoginRefused", 401, 0}, ReportCase{"ReportRefused", 200, 500}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

} // namespace
