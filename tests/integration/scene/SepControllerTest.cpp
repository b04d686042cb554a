#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "JsonText.h"
#include "MosquittoBroker.h"
#include "MqttTestPeer.h"
#include "SceneLinkTopics.h"
#include "SepController.h"
#include "TempDir.h"
#include "XGatewaySceneCtrl.h"
#include "ZarniProductManager.h"

namespace {

// The scene engine's link on a real broker, with a scene controller and a
// store of its own, and a clock of its own for the ages of queued sets.
class SceneLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Install();
        ASSERT_TRUE(broker_.Start());
        file_ = dir_.File("rilo.db");
        ASSERT_EQ(ZarniProductManager::InitDBAndTables(file_), 0);
        store_ = std::make_unique<ZarniProductManager>(file_, nullptr, &ctrl_);
        link_ = std::make_unique<SepController>("127.0.0.1", broker_.port(), "rilo-under-test", "", "", &ctrl_,
                                                store_.get());
        link_->SetQueueClock([this] { return now_ms_.load(); });
        link_->ClientInitialize();
    }

    void TearDown() override
    {
        link_.reset();
        store_.reset();
    }

    static _XActionsListStuction SwitchAction(const std::string& thing_id)
    {
        _XActionsListStuction action;
        action.type = "invoke_service";
        action.product_id = "p1";
        action.thing_id = thing_id;
        action.service = "device_attribute_set_service";
        action.input["switch"] = "1";
        return action;
    }

    // The thing ids of the sets the peer received, in order.
    static std::vector<int> Things(MqttTestPeer& peer)
    {
        std::vector<int> ids;
        for (const MqttTestPeer::Message& message : peer.Messages()) {
            Json::Value json;
            EXPECT_TRUE(JsonText::ParseObject(message.payload, json)) << message.payload;
            ids.push_back(json["thing_id"].asInt());
        }
        return ids;
    }

    MosquittoBroker broker_;
    TempDir dir_;
    std::string file_;
    std::atomic<int64_t> now_ms_{0};
    XGatewaySceneCtrl ctrl_;
    std::unique_ptr<ZarniProductManager> store_;
    std::unique_ptr<SepController> link_;
};

// Sets made while the broker is away wait for it, but those a minute old
// when it is back are dropped with one line, not sent late.
TEST_F(SceneLink, SetsQueuedWhileTheBrokerIsAwayGoOutOnlyWhileFresh)
{
    auto peer = MqttTestPeer::Connected(broker_.Address(), SceneLinkTopics::kThingSet);
    ASSERT_TRUE(peer);
    CapturedLog::Clear();
    const int64_t bound = SepController::kThingSetMaxAgeMs;
    const struct {
        int64_t queued_at;
        const char* thing;
    } sets[] = {{0, "201"}, {11, "202"}, {bound + 10, "203"}, {bound + 11, "204"}};
    for (const auto& set : sets) {
        now_ms_ = set.queued_at;
        link_->sendSEPDeviceThingSet(SwitchAction(set.thing));
    }
    EXPECT_EQ(link_->GetQueuedCount(), 4);
    // The broker is back a minute and 11 ms after the first set: that one is
    // past the bound, the second just at it.
    link_->ConnectParkingCloud();
    ASSERT_TRUE(peer->WaitForMessages(3));
    EXPECT_EQ(Things(*peer), (std::vector<int>{202, 203, 204}));
    EXPECT_EQ(CapturedLog::CountContaining("dropped 1 queued message(s) older than 60000 ms, the oldest to "
                                           "$zarni/scene/device/thing/set queued 60011 ms ago"),
              1);

    // Once connected, sets go out at once, whatever their clock says.
    now_ms_ = 10 * bound;
    link_->sendSEPDeviceThingSet(SwitchAction("205"));
    ASSERT_TRUE(peer->WaitForMessages(4));
    EXPECT_EQ(Things(*peer), (std::vector<int>{202, 203, 204, 205}));
}

// The broker hands the link only the topics it subscribed; what reaches its
// router is still taken only from exactly those topics.
TEST_F(SceneLink, OnlyTheLinksOwnTopicsAreRouted)
{
    Json::Value scene;
    ASSERT_TRUE(JsonText::Parse(R"({"id":"k1","name":"n","status":1,"exec_mode":"edge","triggers":[],)"
                                R"("actions":{"list":[{"type":"invoke_service","product_id":"p1","thing_id":"401",)"
                                R"("service":"device_attribute_set_service","input":{"switch":"1"}}]}})",
                                scene));
    ASSERT_TRUE(ctrl_.ReadFromJson(scene));
    const std::string execute = R"({"scene_id":"k1"})";
    for (const char* topic : {"other/topic", "$zarni/scene/unknown", "$zarni/scene/execute/more",
                              "x$zarni/scene/execute", "$zarni/scene/execut", "$ZARNI/scene/execute"}) {
        link_->OnRecvQHBMessage(topic, execute.data(), static_cast<int>(execute.size()));
        EXPECT_EQ(link_->GetQueuedCount(), 0) << topic;
    }
    link_->OnRecvQHBMessage(SceneLinkTopics::kExecute, execute.data(), static_cast<int>(execute.size()));
    EXPECT_EQ(link_->GetQueuedCount(), 1);
}

}  // namespace
