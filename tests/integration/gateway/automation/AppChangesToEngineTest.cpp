/*
 * Integration test that sends binary app requests to ZarniAutomation's module request handler and
 * checks two results: the JSON lines the engine hears on "$zarni/trigger/update", and the rows
 * left in the module database. SetUp must run in order: start the broker, point the automation's
 * IPC properties at it, create and seed the database, connect the engine peer, then load and
 * connect the automation and wait until its subscriptions are logged. The helpers encode request
 * bodies, and Update and Delete build the exact lines expected. Trigger updates and deletes each
 * produce lines in request order, while category requests produce none.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AutomationPayloadType.h"
#include "CapturedLog.h"
#include "DatabaseSchema.h"
#include "IPCManager.h"
#include "ModuleDatabase.h"
#include "MosquittoBroker.h"
#include "MqttTestPeer.h"
#include "Property.h"
#include "RecordingAutomationHost.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "XByteBuf.h"
#include "ZarniAutomation.h"

namespace {

// The automations as the gateway holds them, on a real IPC connection to a
// real mosquitto, with an engine peer that hears every "$zarni/trigger/"
// message: what an app's changes tell the engine.
class AppChangesToEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.Start());
        Property::GetInstance()->SetProperty(PropertyKey::kPtpIp, "127.0.0.1");
        Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, broker_.port());
        CapturedLog::Clear();
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kModule, dir_.path()));
        ASSERT_EQ(0, store_.OpenModuleDatabase(dir_.File("module.db")));
        // 101 links to 102 and 103, 104 to 102 alone.
        Store(101, "a", R"([{"triggers":[102,103],"type":3}])", R"([{"date":7,"type":5}])");
        Store(102, "b", "[]", "[]");
        Store(103, "c", "[]", "[]");
        Store(104, "d", R"([{"triggers":[102],"type":3}])", "[]");
        // The engine peer subscribes before the automation connects, so no update published during
        // the test can be missed.
        engine_ = MqttTestPeer::Connected(broker_.Address(), "$zarni/trigger/#");
        ASSERT_TRUE(engine_);
        ASSERT_EQ(0, automation_.Load());
        ASSERT_EQ(0, automation_.ConnectToIPC());
        // Up to 10000 ms are allowed for at least two subscription lines.
        ASSERT_TRUE(WaitUntil([] { return CapturedLog::Count("IPCManager Topic subscribed ") >= 2; }, 10000));
    }

    void TearDown() override
    {
        // The automation is stopped before the IPCManager singleton it used is released, so the
        // next case starts with a new instance.
        automation_.Stop();
        IPCManager::FreeInstance();
    }

    void Store(uint32_t id, const std::string& name, const std::string& actions, const std::string& conditions)
    {
        ModuleDatabase::TriggerRow row;
        row.id = id;
        row.enable = true;
        row.name = name;
        // For 102 this yields {"actions":[],"conditions":[]}.
        row.settings = R"({"actions":)" + actions + R"(,"conditions":)" + conditions + "}";
        ASSERT_EQ(0, store_.InsertTriggerToDatabase(row));
    }

    // The answer's result byte.
    int Ask(int type, const XByteBuf& body)
    {
        // Each request is a uint32 1 and an int16 2 followed by the body. The result read back
        // sits at offset 6 of the answer, and the method returns -1 when the answer is 6 bytes or
        // shorter.
        XByteBuf request;
        request.WriteUInt32(1);
        request.WriteInt16(2);
        request.WriteXBytes(body);
        XByteBuf answer;
        int answer_type = 0;
        EXPECT_TRUE(
            automation_.HandleModuleRequest(type, request.BufferPtr(), request.BufferLen(), answer, answer_type));
        return answer.BufferLen() > 6 ? answer.BufferPtr()[6] : -1;
    }

    static XByteBuf Ids(std::initializer_list<uint32_t> ids, bool counted)
    {
        XByteBuf body;
        if (counted) {
            // The count is a single byte, so a list of more than 255 ids would wrap.
            body.WriteByte(static_cast<uint8_t>(ids.size()));
        }
        for (uint32_t id : ids) {
            body.WriteUInt32(id);
        }
        return body;
    }

    // Enable, name, no extend data, one date condition, no action.
    static void WriteTriggerBody(XByteBuf& body, const std::string& name, uint32_t date, bool one_byte_name)
    {
        if (one_byte_name) {
            body.WriteUTFOneByteLen(name);
        } else {
            body.WriteUTF(name);
        }
        body.WriteInt16(0);
        body.WriteByte(1);
        // Condition type 5 followed by a 4-byte length and the date. This is the condition the
        // engine is expected to receive as {"date":N,"type":5}.
        body.WriteByte(5);
        body.WriteInt16(4);
        body.WriteUInt32(date);
        body.WriteByte(0);
    }

    std::vector<std::string> Updates()
    {
        std::vector<std::string> payloads;
        // Only messages on the update topic are kept, in the order the peer received them.
        for (const MqttTestPeer::Message& message : engine_->Messages()) {
            if (message.topic == "$zarni/trigger/update") {
                payloads.push_back(message.payload);
            }
        }
        return payloads;
    }

    MosquittoBroker broker_;
    TempDir dir_;
    ModuleDatabase store_;
    RecordingAutomationHost host_;
    ZarniAutomation automation_{&store_, &host_};
    std::unique_ptr<MqttTestPeer> engine_;
};

std::string Update(uint32_t id, const std::string& name, const std::string& conditions)
{
    // The keys are written in alphabetical order and each line ends with a newline, so the strings
    // must match the published payloads byte for byte. For example, Delete(102) gives
    // {"action":"delete","trigger_id":102} followed by a newline.
    const std::string trigger = R"({"actions":[],"conditions":)" + conditions + R"(,"enable":true,"name":")" + name +
                                R"(","trigger_id":)" + std::to_string(id) + "}";
    return R"({"action":"update","trigger":)" + trigger + R"(,"trigger_id":)" + std::to_string(id) + "}\n";
}

std::string Delete(uint32_t id) { return R"({"action":"delete","trigger_id":)" + std::to_string(id) + "}\n"; }

TEST_F(AppChangesToEngineTest, UpdatesAndDeletesReachTheEngineInTheirOrderAndCategoryChangesDoNot)
{
    XByteBuf update;
    update.WriteUInt32(103);
    update.WriteByte(1);
    update.WriteByte(0);
    WriteTriggerBody(update, "c2", 9, true);
    ASSERT_EQ(0, Ask(E_GW_PAYLOAD_TRIGGER_UPDATE, update));
    // Deleting 102 takes it out of 101's linkage and takes 104's linkage
    // away whole: both are told as they now are.
    ASSERT_EQ(0, Ask(E_GW_PAYLOAD_TRIGGER_DEL, Ids({102}, false)));
    // Unknown ids are answered with result 1, and the expected list shows they send nothing to the
    // engine.
    ASSERT_EQ(1, Ask(E_GW_PAYLOAD_TRIGGER_DEL, Ids({999}, false)));
    ASSERT_EQ(1, Ask(E_GW_PAYLOAD_TRIGGER_UPDATE, Ids({999, 0}, false)));

    XByteBuf category;
    category.WriteUInt32(0);
    category.WriteByte(0);
    category.WriteUTF("hall");
    category.WriteInt16(0);
    ASSERT_EQ(0, Ask(E_GW_PAYLOAD_CATEGORY_ADD, category));
    std::vector<unsigned> categories;
    {
        // The automation's lock is held while its categories are read.
        std::lock_guard<std::mutex> guard(automation_.Lock());
        automation_.Categories().GetCategoryIDs(categories);
    }
    ASSERT_EQ(1u, categories.size());
    XByteBuf rename;
    rename.WriteUInt32(categories[0]);
    rename.WriteUInt32(0);
    rename.WriteUTF("den");
    rename.WriteInt16(0);
    ASSERT_EQ(0, Ask(E_GW_PAYLOAD_CATEGORY_UPDATE, rename));
    ASSERT_EQ(0, Ask(E_GW_PAYLOAD_CATEGORY_DEL, Ids({categories[0]}, false)));

    XByteBuf batch;
    batch.WriteByte(1);
    XByteBuf frame;
    frame.WriteUInt32(101);
    frame.WriteByte(1);
    WriteTriggerBody(frame, "a2", 8, false);
    // Each batch frame is a type byte of 2, an int16 length and the frame itself. The length is
    // narrowed to int16, so a frame must stay under 32768 bytes.
    batch.WriteByte(2);
    batch.WriteInt16(static_cast<int16_t>(frame.BufferLen()));
    batch.WriteXBytes(frame);
    ASSERT_EQ(0, Ask(E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE, batch));
    // The batch delete uses the counted form: a count byte of 2, then ids 104 and 101.
    ASSERT_EQ(0, Ask(E_GW_PAYLOAD_TRIGGER_BATCH_DEL, Ids({104, 101}, true)));

    const std::vector<std::string> expected = {
        Update(103, "c2", R"([{"date":9,"type":5}])"),
        Delete(102),
        Update(101, "a", R"([{"date":7,"type":5}])"),
        Update(104, "d", "[]"),
        Update(101, "a2", R"([{"date":8,"type":5}])"),
        Delete(104),
        Delete(101),
    };
    // The wait ends once enough lines have arrived. WaitIdle then lets any pending trigger work
    // finish, so an extra late line would still appear in the comparison below.
    ASSERT_TRUE(WaitUntil([&] { return Updates().size() >= expected.size(); }, 10000));
    automation_.Triggers().WaitIdle();
    EXPECT_EQ(expected, Updates());

    // What the engine was told is what the store keeps.
    std::vector<ModuleDatabase::TriggerRow> rows;
    // Only 103 remains: 102 was deleted alone, and 104 and 101 went in the batch.
    ASSERT_EQ(0, store_.LoadTriggersFromDatabase(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(103u, rows[0].id);
}

} // namespace
