#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "JsonText.h"
#include "TempDir.h"
#include "XGatewaySceneCtrl.h"
#include "ZarniProductManager.h"

namespace {

// The scene store on a real SQLite file, fed the answers the HTTP service
// hands it, with a scene controller of its own.
class SceneStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = dir_.File("rilo.db");
        ASSERT_EQ(ZarniProductManager::InitDBAndTables(file_), 0);
        Open();
    }

    void Open()
    {
        ctrl_ = std::make_unique<XGatewaySceneCtrl>();
        store_ = std::make_unique<ZarniProductManager>(file_, nullptr, ctrl_.get());
    }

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
        std::string text = "{\"count\":" + std::to_string(scenes.size()) + ",\"list\":[";
        for (size_t i = 0; i < scenes.size(); ++i) {
            text += (i ? "," : "") + scenes[i];
        }
        return text + "]}";
    }

    void AnswerList(int status, const std::string& body)
    {
        store_->OnResponse(1, "url", reinterpret_cast<void*>(intptr_t{E_SEP_REQUEST_SCENE_LIST}), status, body);
    }

    std::vector<std::string> Running()
    {
        std::vector<std::string> ids;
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
    EXPECT_EQ(store_->StoredSceneIds(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ctrl_->SceneCount(), 2u);
    EXPECT_EQ(ctrl_->ScheduledCount(), 2);

    AnswerList(200, List({Scene("c")}));
    EXPECT_EQ(store_->StoredSceneIds(), std::vector<std::string>{"c"});
    EXPECT_EQ(ctrl_->SceneCount(), 1u);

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
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    AnswerList(200, List({Scene("b"), Scene("c")}));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(store_->StoredSceneIds(), std::vector<std::string>{"a"});
    EXPECT_EQ(Running(), std::vector<std::string>{"a"});
    EXPECT_EQ(ctrl_->SceneCount(), 1u);
    ctrl_->StopSceneThread();
}

TEST_F(SceneStore, BadScenesAreDroppedAndQuotesKept)
{
    const std::string quoted = Scene("it's", "Bob's \"lamp\"");
    AnswerList(200, List({quoted, "{\"id\":\"bad\",\"name\":1,\"status\":\"x\",\"triggers\":[]}", "7", Scene("b/c")}));
    EXPECT_EQ(store_->StoredSceneIds(), (std::vector<std::string>{"b/c", "it's"}));
    ctrl_->StopSceneThread();

    // After a restart the store alone gives the same scenes back unchanged.
    store_.reset();
    ctrl_.reset();
    Open();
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
    EXPECT_EQ(ctrl_->SceneCount(), 1u);
}

TEST(SceneStoreClosed, StoreThatCannotOpenReportsIt)
{
    EXPECT_EQ(ZarniProductManager::InitDBAndTables("/nonexistent/dir/rilo.db"), -133);
    XGatewaySceneCtrl ctrl;
    ZarniProductManager store("/nonexistent/dir/rilo.db", nullptr, &ctrl);
    uint32_t written = 0;
    EXPECT_EQ(store.SaveProductSceneToDB("a", Json::Value(Json::objectValue), written), -131);
    EXPECT_EQ(store.LoadScenesFromDB(), -131);
}

}  // namespace
