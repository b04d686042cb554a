/*
 * Checks that the plug-in SDK's link to a local Mosquitto broker has Nagle off at the moment
 * onCloudConnect fires, both on the first connection and after the broker is killed and restarted.
 * LinkRecorder is the SDK's callback handler. It counts connects and losses under one mutex, and
 * inside each connect callback it samples the sockets to brokerAddr, so brokerAddr must be set
 * before the SDK connects. The test reads these results through the locked getters while the SDK's
 * own threads call in.
 */
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MosquittoBroker.h"
#include "NoDelaySockets.h"
#include "QN_SDKCallbackHandler.h"
#include "QZ_MQTTSDK.h"
#include "WaitUntil.h"

namespace {

class LinkRecorder : public QN_SDKCallbackHandler {
public:
    void onCloudConnect() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connects_;
        // What the plug-in sees the moment it is told of its link.
        nagle_off_at_connect_.push_back(LinkHasNagleOff());
    }
    void onCloudDisConnect() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++losses_;
    }
    void onCloudMsgRecv(const std::string&, const std::string&) override {}

    std::string brokerAddr;

    int connects()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return connects_;
    }
    int losses()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return losses_;
    }
    std::vector<bool> nagleOffAtConnect()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return nagle_off_at_connect_;
    }

private:
    // True only when at least one socket to brokerAddr was found and isSet holds for every one of
    // them; finding no socket counts as false, so a sample taken before the socket exists fails.
    bool LinkHasNagleOff() const
    {
        std::vector<int> sockets = NoDelaySockets::find(brokerAddr);
        for (int fd : sockets) {
            if (!NoDelaySockets::isSet(fd)) {
                return false;
            }
        }
        return !sockets.empty();
    }

    std::mutex mutex_;
    int connects_ = 0;
    int losses_ = 0;
    std::vector<bool> nagle_off_at_connect_;
};

// A small publish right behind another must not wait for the broker's
// delayed acknowledgement of the first, on the first link and on every
// automatic reconnection.
TEST(QZ_MQTTSDKTest, EveryConnectionHasNagleOffBeforeThePluginIsTold)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start());
    LinkRecorder recorder;
    recorder.brokerAddr = broker.Address();
    QZ_MQTTSDK sdk;
    sdk.setCallbackHandler(&recorder);
    MqttIdentity identity;
    identity.brokerAddr = broker.Address();
    identity.clientId = "nagle-plugin";
    identity.willTopic = "plugin/will";
    identity.heartbeatTopic = "plugin/heartbeat";
    identity.ptpoBase = "plugin/ptpo";
    ASSERT_EQ(0, sdk.init(identity));
    ASSERT_EQ(0, sdk.con(1, 3));
    ASSERT_TRUE(WaitUntil([&] { return recorder.connects() == 1; }));

    // Nothing below calls con again, so a second connect can only come from the SDK reconnecting
    // on its own after this loss.
    broker.Kill();
    ASSERT_TRUE(WaitUntil([&] { return recorder.losses() == 1; }));
    ASSERT_TRUE(broker.Start());
    // The library retries after 1 s, then 2 s, 4 s, ...
    ASSERT_TRUE(WaitUntil([&] { return recorder.connects() == 2; }, 20000, 20));
    // One entry per onCloudConnect call, in order: the first link, then the automatic
    // reconnection.
    EXPECT_EQ((std::vector<bool>{true, true}), recorder.nagleOffAtConnect());
    sdk.shutdown();
}

} // namespace
