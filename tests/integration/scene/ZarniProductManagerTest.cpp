/*
 * Drives ZarniProductManager on a real SQLite file in a temporary directory, together with its own
 * XGatewaySceneCtrl. SceneStore feeds scene-list answers straight into OnResponse, as the HTTP
 * pool would, and compares the stored row ids with the scenes the controller actually holds.
 * SceneRequests replaces the store with one bound to a stopped AsyncHttpPool, so queued requests
 * can be counted and then released with Drain. Its second test talks to the shared platform
 * service over TLS. Tests that load scenes call StopSceneThread before the fixture goes away.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AsyncHttpPool.h"
#include "CapturedLog.h"
#include "JsonText.h"
#include "Property.h"
#include "SettingKeys.h"
#include "SharedStandin.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "XGatewaySceneCtrl.h"
#include "ZarniCore_Utils.h"
#include "ZarniProductManager.h"

namespace {

// The scene store on a real SQLite file, fed the answers the HTTP service
// hands it, with a scene controller of its own.
class SceneStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = dir_.File("rilo.db");
        // The tables must exist before a store is built on the file; SetUp fails the test if
        // creation does not return 0.
        ASSERT_EQ(ZarniProductManager::InitDBAndTables(file_), 0);
        Open();
    }

    void Open()
    {
        ctrl_ = std::make_unique<XGatewaySceneCtrl>();
        // The store is given no HTTP pool here and a pointer into ctrl_, so ctrl_ must outlive
        // store_.
        store_ = std::make_unique<ZarniProductManager>(file_, nullptr, ctrl_.get());
    }

    // Every scene built here has one timer trigger, which is what ScheduledCount counts in the
    // first test.
    static std::string Scene(const std::string& id, const std::string& name = "n")
    {
        Json::Value scene;
        scene["id"] = id;
        scene["name"] = name;
        scene["status"] = 1;
        scene["exec_mode"] = "edge";
        scene["triggers"] = Json::Value(Json::arrayValue);
        Json::Value timer;
        timer["type"] = "timer";
        timer["parms"]["cron"] = "0 0 8 * * ?";
        scene["triggers"].append(timer);
        return JsonText::Compact(scene);
    }

    static std::string List(const std::vector<std::string>& scenes)
    {
        // Builds the service's list envelope. For two scenes A and B the text is
        // {"count":2,"list":[A,B]}; an empty vector gives {"count":0,"list":[]}.
        std::string text = "{\"count\":" + std::to_string(scenes.size()) + ",\"list\":[";
        for (size_t i = 0; i < scenes.size(); ++i) {
            text += (i ? "," : "") + scenes[i];
        }
        return text + "]}";
    }

    void AnswerList(int status, const std::string& body)
    {
        // The request type travels in the user-data pointer as an integer, which is how this
        // answer is marked as a scene-list answer.
        store_->OnResponse(1, "url", reinterpret_cast<void*>(intptr_t{E_SEP_REQUEST_SCENE_LIST}), status, body);
    }

    std::vector<std::string> Running()
    {
        std::vector<std::string> ids;
        // Keeps only the stored ids the controller also holds, in the store's order, so a row
        // whose scene was not loaded is left out.
        for (const std::string& id : store_->StoredSceneIds()) {
            _XSceneStuction scene;
            if (ctrl_->GetScene(id, scene)) {
                ids.push_back(id);
            }
        }
        return ids;
    }

    TempDir dir_;
    std::string file_;
    std::unique_ptr<XGatewaySceneCtrl> ctrl_;
    std::unique_ptr<ZarniProductManager> store_;
};

TEST_F(SceneStore, GoodListReplacesRowsAndSceneSetWhole)
{
    AnswerList(200, List({Scene("a"), Scene("b")}));
    // Ids are expected in sorted order, not in the order of the answer; the later test with "it's"
    // and "b/c" shows the same.
    EXPECT_EQ(store_->StoredSceneIds(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ctrl_->SceneCount(), 2u);
    EXPECT_EQ(ctrl_->ScheduledCount(), 2);

    // A second good list replaces the earlier rows and scenes rather than adding to them.
    AnswerList(200, List({Scene("c")}));
    EXPECT_EQ(store_->StoredSceneIds(), std::vector<std::string>{"c"});
    EXPECT_EQ(ctrl_->SceneCount(), 1u);

    // A well-formed empty list is still a good answer, and it clears both the table and the
    // controller.
    AnswerList(200, List({}));
    EXPECT_TRUE(store_->StoredSceneIds().empty());
    EXPECT_EQ(ctrl_->SceneCount(), 0u);
    ctrl_->StopSceneThread();
}

TEST_F(SceneStore, FailedListsKeepRowsAndScenes)
{
    AnswerList(200, List({Scene("a"), Scene("b")}));
    struct Case {
        int status;
        std::string body;
    };
    // The cases cover failed HTTP statuses, status 0 with no body, text that is not JSON, an
    // object without "list", a "list" that is not an array, and a top-level array. Each must leave
    // the earlier two scenes in place.
    const Case cases[] = {
        {500, "{\"code\":500}"},
        {401, "{\"code\":401}"},
        {0, ""},  // no answer, or cancelled
        {200, "not json"},
        {200, "{\"count\":1}"},
        {200, "{\"list\":{}}"},
        {200, "[]"},
    };
    for (const Case& c : cases) {
        AnswerList(c.status, c.body);
        // Checked after each case, so one bad answer cannot hide behind an earlier one.
        EXPECT_EQ(store_->StoredSceneIds(), (std::vector<std::string>{"a", "b"})) << c.status << " " << c.body;
        EXPECT_EQ(Running(), (std::vector<std::string>{"a", "b"})) << c.status << " " << c.body;
    }
    ctrl_->StopSceneThread();
}

TEST_F(SceneStore, ListThatCannotBeStoredChangesNothing)
{
    AnswerList(200, List({Scene("a")}));
    // Another connection holds the file's write lock past the busy time-out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE on a second connection keeps the store's own write from getting the lock, so
    // storing the new list fails.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    AnswerList(200, List({Scene("b"), Scene("c")}));
    // The lock is let go only after AnswerList has returned, so the failure happened while the
    // answer was being handled.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Neither rows nor running scenes change: the old scene "a" stays, and "b" and "c" never
    // appear.
    EXPECT_EQ(store_->StoredSceneIds(), std::vector<std::string>{"a"});
    EXPECT_EQ(Running(), std::vector<std::string>{"a"});
    EXPECT_EQ(ctrl_->SceneCount(), 1u);
    ctrl_->StopSceneThread();
}

TEST_F(SceneStore, BadScenesAreDroppedAndQuotesKept)
{
    const std::string quoted = Scene("it's", "Bob's \"lamp\"");
    // Alongside the scene whose name holds a quote and double quotes, the list holds an object
    // whose fields have the wrong types and the bare number 7. Both of those are expected to be
    // dropped, while "b/c" and "it's" are kept.
    AnswerList(200, List({quoted, "{\"id\":\"bad\",\"name\":1,\"status\":\"x\",\"triggers\":[]}", "7", Scene("b/c")}));
    EXPECT_EQ(store_->StoredSceneIds(), (std::vector<std::string>{"b/c", "it's"}));
    ctrl_->StopSceneThread();

    // After a restart the store alone gives the same scenes back unchanged.
    store_.reset();
    ctrl_.reset();
    Open();
    // A fresh controller gets its scenes only from the file, so the name coming back unchanged
    // shows the quotes survived storing.
    EXPECT_EQ(store_->LoadScenesFromDB(), 0);
    _XSceneStuction scene;
    ASSERT_TRUE(ctrl_->GetScene("it's", scene));
    EXPECT_EQ(scene.name, "Bob's \"lamp\"");
    EXPECT_EQ(ctrl_->SceneCount(), 2u);
}

TEST_F(SceneStore, RowsThatAreNoScenesAreLeftOutAtLoad)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    // Three rows that are not scenes: text that is not JSON, JSON with only an id, and an empty
    // string.
    const char* rows = "INSERT INTO PRODUCTS VALUES ('x', 'not json', 1);"
                       "INSERT INTO PRODUCTS VALUES ('y', '{\"id\":\"y\"}', 1);"
                       "INSERT INTO PRODUCTS VALUES ('z', '', 1);";
    ASSERT_EQ(sqlite3_exec(db, rows, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    uint32_t written = 0;
    Json::Value good;
    ASSERT_TRUE(JsonText::Parse(Scene("g"), good));
    ASSERT_EQ(store_->SaveProductSceneToDB("g", good, written), 0);
    EXPECT_GT(written, 0u);
    EXPECT_EQ(store_->LoadScenesFromDB(), 0);
    // Loading still returns 0, but only the good scene "g" reaches the controller.
    EXPECT_EQ(ctrl_->SceneCount(), 1u);
}

// The answer of one HTTP task, waited for.
class OneAnswer : public IAsyncHttpTaskCallback {
public:
    void OnExecute(uint16_t, void*) override {}
    void OnCancel(uint16_t, void*, bool) override {}
    void OnResponse(uint16_t, const std::string&, void*, int status, const std::string& body) override
    {
        // Records the answer under the mutex and wakes Wait; the other callbacks do nothing.
        std::lock_guard<std::mutex> guard(mutex_);
        status_ = status;
        body_ = body;
        done_ = true;
        changed_.notify_all();
    }
    bool Wait(int& status, std::string& body)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits at most 20 seconds. On time-out it returns false and hands back status 0 and an
        // empty body.
        bool done = changed_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; });
        status = status_;
        body = body_;
        return done;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    int status_ = 0;
    std::string body_;
};

// The scene store with an HTTP pool of its own whose worker the test holds
// (stopped, every request stays queued) and lets go.
class SceneRequests : public SceneStore {
protected:
    void SetUp() override
    {
        // The base SetUp builds a store without a pool. It is replaced by one bound to pool_,
        // which is stopped first so that no request runs until Drain.
        SceneStore::SetUp();
        CapturedLog::Install();
        CapturedLog::Clear();
        pool_.Stop();
        store_ = std::make_unique<ZarniProductManager>(file_, &pool_, ctrl_.get());
        // Nobody listens there: a request that runs fails at once.
        store_->SetApiHost("https://127.0.0.1:1");
    }

    void TearDown() override
    {
        // The store goes before the scene thread stops and before the process-wide TLS settings
        // are put back, since the second test points them at another CA file.
        store_.reset();
        ctrl_->StopSceneThread();
        SetTls(AsyncHttpPool::kDefaultCaFile);
    }

    void Drain()
    {
        // Runs the worker until the queue is idle (up to 20 seconds), then stops it again, so
        // requests made afterwards stay queued and can be counted.
        pool_.Start();
        ASSERT_TRUE(WaitUntil([this] { return pool_.IsIdle(); }, 20000));
        pool_.Stop();
    }

    static void SetTls(const std::string& ca_file)
    {
        Property::GetInstance()->SetProperty(PropertyKey::kCmTlsVerify, "true");
        Property::GetInstance()->SetProperty(PropertyKey::kCmCaFile, ca_file);
    }

    // A scene access token of the stand-in, as the gateway obtains it.
    std::string SceneToken(PlatformStandin& standin)
    {
        const std::string cid = PlatformStandin::CertificateId();
        unsigned char digest[16];
        // crypto_ckey is the MD5 of the certificate id followed by its key, written as 32
        // lowercase hex characters, two per digest byte; snprintf's 3 bytes hold the two digits
        // and the NUL.
        ZarniCore_Utils::MD5String(cid + PlatformStandin::CertificateKey(), digest);
        std::string hex;
        for (unsigned char byte : digest) {
            char two[3];
            snprintf(two, sizeof(two), "%02x", byte);
            hex += two;
        }
        Json::Value body;
        body["cid"] = cid;
        body["crypto_ckey"] = hex;
        body["product_id"] = PlatformStandin::ProductId("Zarni hub");
        body["mac"] = "A1B2C3D4E5F6";
        // A separate pool is used because pool_ is stopped. On failure the test is marked failed,
        // and the empty string from the null JSON value is returned as the token.
        AsyncHttpPool pool;
        OneAnswer answer;
        pool.HttpPost(standin.api_base() + "/v2/mqtt/certificate-auth", {{"Content-Type", "application/json"}},
                      JsonText::Compact(body), &answer, nullptr);
        int status = 0;
        std::string text;
        Json::Value json;
        if (!answer.Wait(status, text) || status != 200 || !JsonText::ParseObject(text, json)) {
            ADD_FAILURE() << "no scene token: " << status << " " << text;
        }
        return json["access_token"].asString();
    }

    AsyncHttpPool pool_;
};

// Scene updates repeated by any local client queue no more than one whole
// update's worth of requests; what is dropped beyond is logged once per
// burst, a scene already waiting is not asked for again, and the scene
// list keeps a room of its own.
TEST_F(SceneRequests, OneSceneRequestsAreBoundedAndTheirDropsLoggedOncePerBurst)
{
    const std::string full = "scene requests: 64 waiting; more are dropped until these are answered";
    for (int update = 0; update < 3; ++update) {
        // Three bursts of 64 ask for 192 distinct scenes. Only s0 to s63 fit, s64 is the first
        // dropped, and the full message is logged once for all 128 drops.
        for (int i = 0; i < 64; ++i) {
            store_->HTTPGetSceneBySceneid("s" + std::to_string(update * 64 + i), "token");
        }
    }
    EXPECT_EQ(pool_.QueuedCount(), ZarniProductManager::kMaxSceneRequests);
    EXPECT_EQ(CapturedLog::CountContaining(full), 1);
    EXPECT_EQ(CapturedLog::CountContaining(full + " (first dropped: s64)"), 1);
    uint16_t list = 0;
    // The list request is still queued while the scene queue is full, which makes the count one
    // more than the bound.
    store_->HTTPGetSceneList(ZarniProductManager::kScopeAll, "token", list);
    EXPECT_NE(list, 0);
    EXPECT_EQ(pool_.QueuedCount(), ZarniProductManager::kMaxSceneRequests + 1);

    // Answered (failed, as nobody listens), the queue takes a new burst,
    // logged again; a scene still waiting is not queued twice.
    Drain();
    // Asked for twice while still queued, "again" takes one place. Then "again" plus t0 to t62
    // fill the 64 places, so t63 is the first dropped and the message is logged a second time.
    store_->HTTPGetSceneBySceneid("again", "token");
    store_->HTTPGetSceneBySceneid("again", "token");
    EXPECT_EQ(pool_.QueuedCount(), 1u);
    for (int i = 0; i < 100; ++i) {
        store_->HTTPGetSceneBySceneid("t" + std::to_string(i), "token");
    }
    EXPECT_EQ(pool_.QueuedCount(), ZarniProductManager::kMaxSceneRequests);
    EXPECT_EQ(CapturedLog::CountContaining(full), 2);
    EXPECT_EQ(CapturedLog::CountContaining(full + " (first dropped: t63)"), 1);
}

// A new scene list request while an earlier one still waits cancels it: the
// platform sees the later one alone, with its token, and its answer fills
// the store. Configuration results flooding in queue no more than a few.
TEST_F(SceneRequests, ANewSceneListRequestCancelsTheOneStillWaiting)
{
    PlatformStandin* standin = SharedStandin();
    ASSERT_NE(standin, nullptr) << StandinError();
    SetTls(standin->ca_file());
    const std::string token = SceneToken(*standin);
    Json::Value scenes(Json::arrayValue);
    for (const char* id : {"r1", "r2"}) {
        Json::Value scene;
        ASSERT_TRUE(JsonText::Parse(Scene(id), scene));
        scenes.append(scene);
    }
    Json::Value arguments;
    arguments["scenes"] = scenes;
    // The platform is given scenes r1 and r2 to return. since marks where counting of the requests
    // it receives begins.
    ASSERT_TRUE(standin->Call("set_scenes", arguments)["ok"].asBool());
    store_->SetApiHost(standin->api_base());
    const int since = standin->LastSeq();

    uint16_t request = 0;
    // The first request carries the string stale-token. The second gets a new id, and both still
    // count as queued until Drain.
    store_->HTTPGetSceneList(ZarniProductManager::kScopeAll, "stale-token", request);
    const uint16_t first = request;
    store_->HTTPGetSceneList(ZarniProductManager::kScopeAll, token, request);
    EXPECT_NE(request, first);
    EXPECT_EQ(pool_.QueuedCount(), 2u);
    Drain();
    // Only the later request reached the platform, with the real token, and its 200 answer filled
    // the store and loaded both scenes into the controller.
    const Json::Value asked = standin->HttpRequests("/v2/scenes/edge_gateway/scene_list", since);
    ASSERT_EQ(asked.size(), 1u) << JsonText::Compact(asked);
    EXPECT_EQ(asked[0]["headers"]["Access-Token"].asString(), token);
    EXPECT_EQ(asked[0]["status"].asInt(), 200);
    EXPECT_EQ(store_->StoredSceneIds(), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(Running(), (std::vector<std::string>{"r1", "r2"}));

    const std::string full = "scene list requests: 4 waiting; more are dropped until these are answered";
    // Ten list requests leave no more than kMaxSceneListRequests queued and one log line. After
    // draining, the platform has seen just one more request, two in all since since.
    for (int i = 0; i < 10; ++i) {
        store_->HTTPGetSceneList(ZarniProductManager::kScopeAll, token, request);
    }
    EXPECT_EQ(pool_.QueuedCount(), ZarniProductManager::kMaxSceneListRequests);
    EXPECT_EQ(CapturedLog::CountContaining(full), 1);
    Drain();
    EXPECT_EQ(standin->HttpRequests("/v2/scenes/edge_gateway/scene_list", since).size(), 2u);
}

TEST(SceneStoreClosed, StoreThatCannotOpenReportsIt)
{
    // A path under a missing directory makes table creation fail. A store on that path then
    // returns error codes for both saving and loading.
    EXPECT_EQ(ZarniProductManager::InitDBAndTables("/nonexistent/dir/rilo.db"), -133);
    XGatewaySceneCtrl ctrl;
    ZarniProductManager store("/nonexistent/dir/rilo.db", nullptr, &ctrl);
    uint32_t written = 0;
    EXPECT_EQ(store.SaveProductSceneToDB("a", Json::Value(Json::objectValue), written), -131);
    EXPECT_EQ(store.LoadScenesFromDB(), -131);
}

}  // namespace
