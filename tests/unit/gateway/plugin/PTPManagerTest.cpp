/*
 * Drives PTPManager with no broker. Each fixture sends both notify callbacks to one RecordingCore
 * and feeds messages straight into OnIPCRecvMessage. Tests then read back what reached the core,
 * the client table and the captured log. The cases cover how message ids are numbered and wrap,
 * the argument checks of SetDevice and of the firmware answers, topics and payload arguments that
 * must be dropped without effect, and keepalives that register clients.
 */
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "PTPManager.h"
#include "RecordingCore.h"
#include "XDeviceDataPoint.h"

namespace {

// The manager without a broker: messages handed straight to its IPC
// callback, as the shared connection would.
class ManagerTest : public ::testing::Test {
protected:
    // Both callbacks point at the one recorder, so a test checks PTP and PTPO notifications in a
    // single call list.
    void SetUp() override
    {
        manager_.SetPTPClientNotifyCallback(&core_);
        manager_.SetPTPOAppNotifyCallback(&core_);
    }

    void Deliver(const std::string& topic, const std::string& payload)
    {
        // The IPC layer terminates the payload beyond its length.
        const std::string copy = payload;
        manager_.OnIPCRecvMessage(topic.c_str(), copy.c_str(), static_cast<int>(copy.size()));
    }

    // Members are built in declaration order and destroyed in reverse, so manager_, which holds
    // the address of core_, is gone before core_ is.
    LogCapture log_;
    RecordingCore core_;
    PTPManager manager_;
};

// Ids count up from 0 through kLastMessageId and then restart at 200 rather than 0. The counter is
// shared across request kinds, so the SwitchPTPO after the wrap gets 201.
TEST_F(ManagerTest, MessageIdsRunTo65533ThenRestartAt200)
{
    // ASSERT stops at the first wrong id instead of reporting tens of thousands of failures.
    for (int expected = 0; expected <= PTPManager::kLastMessageId; ++expected) {
        ASSERT_EQ(expected, manager_.DeleteDevice("P", "M", 0));
    }
    EXPECT_EQ(200, manager_.DeleteDevice("P", "M", 0));
    EXPECT_EQ(201, manager_.SwitchPTPO("o", "P", "M", "127.0.0.1", 1));
}

TEST_F(ManagerTest, SetDeviceRefusesWhatItCannotAddress)
{
    XDeviceDataPoint points;
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_.SetDevice(nullptr, "", "M", points));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_.SetDevice(nullptr, "P", "", points));
    // A point whose type field matches no known type is refused.
    _tagZarniCore_DataPoint unknown{1, 77, nullptr, 0, -1, nullptr};
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_.SetDevice(nullptr, "P", "M", &unknown));
    _tagZarniCore_DataPoint loop{1, E_TYPE_BOOL, "\x01", 1, -1, nullptr};
    // A list whose next link points back at itself must be refused, not walked forever.
    loop.next = &loop;
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_.SetDevice(nullptr, "P", "M", &loop));
    // With usable ids, an empty point set is accepted and returns 0 even though nothing is bound.
    EXPECT_EQ(0, manager_.SetDevice(nullptr, "P", "M", points));
}

TEST_F(ManagerTest, FirmwareAnswersNeedAUsablePlugInId)
{
    // The four ids are empty, 64 bytes long, containing '/', and '+'. Both firmware answers refuse
    // each of them the same way.
    for (const std::string& id : {std::string(), std::string(64, 'i'), std::string("a/b"), std::string("+")}) {
        EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_.SendDeviceFirmwareCheckResult(id, "P", "M", 1, nullptr));
        EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_.SendDeviceFirmwareReportResult(id, "P", "M", 1, nullptr));
    }
    // The info text is checked before the binding. While unbound, malformed info still yields
    // kErrInvalidCheckInfo and logs the mac.
    EXPECT_EQ(PTPManager::kErrInvalidCheckInfo, manager_.SendDeviceFirmwareCheckResult("gw", "P", "M", 1, "{oops"));
    EXPECT_TRUE(log_.Saw("ptp got invalid firmware check info!mac:M"));
    // Unbound, a usable answer has nowhere to go.
    EXPECT_EQ(ZARNI_ERR_NOT_CONNECTED, manager_.SendDeviceFirmwareCheckResult("gw", "P", "M", 1, nullptr));
}

// Topics the broker would not even pass on must not harm the manager either.
TEST_F(ManagerTest, TopicsBeyondWhatABrokerPassesAreRefused)
{
    // These topics hold a control byte in a level, a 100000-byte level, and 200 trailing slashes.
    Deliver(std::string("$zarni/ptp/ctl\x01/device/new"), R"({"mac":"a","product_id":"P"})");
    Deliver("$zarni/ptp/" + std::string(100000, 'x') + "/device/new", R"({"mac":"a","product_id":"P"})");
    Deliver("$zarni/ptp/gw/device/new" + std::string(200, '/'), R"({"mac":"a","product_id":"P"})");
    // A null topic, a null payload and a negative length are each dropped.
    manager_.OnIPCRecvMessage(nullptr, "{}", 2);
    manager_.OnIPCRecvMessage("$zarni/ptp/gw/device/new", nullptr, 0);
    manager_.OnIPCRecvMessage("$zarni/ptp/gw/device/new", "{}", -1);
    // None of the malformed deliveries reached the core or added a client.
    EXPECT_TRUE(core_.Calls().empty());
    EXPECT_TRUE(manager_.GetPTPClients().empty());

    // A well-formed message afterwards still gets through, and its ptp_id is the level after
    // $zarni/ptp/.
    Deliver("$zarni/ptp/gw/device/new", R"({"mac":"a","product_id":"P"})");
    ASSERT_EQ(1u, core_.Calls().size());
    EXPECT_EQ("gw", core_.Calls()[0].ptp_id);
}

TEST_F(ManagerTest, KeepAlivesFillTheTableWithoutABroker)
{
    // Client entries keep arrival order, and only the PTP keepalive here carries an address.
    Deliver("$zarni/ptp/gw/ptp_keepalive", R"({"interval":30,"address":"10.0.0.2"})");
    Deliver("$zarni/ptpo/gw/ptpo_keepalive", R"({"interval":30})");
    ASSERT_EQ(2u, manager_.GetPTPClients().size());
    EXPECT_TRUE(manager_.GetPTPClients()[0].is_ptp);
    EXPECT_EQ("10.0.0.2", manager_.GetPTPClients()[0].address);
    EXPECT_TRUE(manager_.GetPTPClients()[1].is_ptpo);
    // The two keepalives together produce exactly one servertime notification.
    EXPECT_EQ(1u, core_.CallsOf("servertime").size());
    EXPECT_TRUE(log_.Saw("OnRecvPTPOKeepAlive!!!! new client:gw {\"interval\":30}"));
}

} // namespace
