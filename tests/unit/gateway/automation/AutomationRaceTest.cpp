/*
 * Stresses ZarniAutomation with three threads at once. An engine thread executes triggers through
 * the IPC topic, and a departure thread removes devices and runs linkages. The main thread sends
 * app requests that add, update, delete and execute triggers and categories. After all threads
 * stop and the engine is idle, managers loaded fresh from the module database must serialize
 * exactly like the ones in memory. Request builds big-endian binary bodies, and the fixture reads
 * ids out of answers and dumps records for the comparison.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AutomationPayloadType.h"
#include "DatabaseSchema.h"
#include "HexBytes.h"
#include "ModuleDatabase.h"
#include "RecordingAutomationHost.h"
#include "TempDir.h"
#include "XByteBuf.h"
#include "ZarniAutomation.h"

namespace {

// Writes a request body: the head (unless told not to), then the fields.
class Request {
public:
    // By default the body starts with the 6-byte request head, a 4-byte 1 and a 2-byte 1; pass
    // false for a nested body such as an action or a trigger, which has no head.
    explicit Request(bool head = true)
    {
        if (head) {
            U32(1).U16(1);
        }
    }
    Request& U8(unsigned v) { return Put(v, 1); }
    Request& U16(unsigned v) { return Put(v, 2); }
    Request& U32(uint32_t v) { return Put(v, 4); }
    // A 16-bit byte count, then the raw bytes with no terminator.
    Request& Text(const std::string& text)
    {
        U16(static_cast<unsigned>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    Request& Raw(const Bytes& bytes)
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Kind, 16-bit length, body.
    Request& Frame(unsigned kind, const Request& body)
    {
        // The length is the byte count of the body; a nested Request built with false contributes
        // only its fields.
        return U8(kind).U16(static_cast<unsigned>(body.bytes().size())).Raw(body.bytes());
    }
    const Bytes& bytes() const { return bytes_; }

private:
    // Writes the low width bytes of v, most significant first: Put(0x0102, 2) appends 01 then 02.
    Request& Put(uint32_t v, int width)
    {
        for (int i = width - 1; i >= 0; --i) {
            bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
        return *this;
    }
    Bytes bytes_;
};

// A trigger body with two actions: set A1 of P1, then run the linked
// triggers.
Bytes TriggerBody(const std::string& name, const std::vector<uint32_t>& links)
{
    // Set action: a 1-byte length and the mac byte A1, a 1-byte length and the product id P1, then
    // one datapoint entry given as raw hex.
    Request set(false);
    set.U8(1).U8(0xA1).U8(2).U8('P').U8('1').Raw(FromHex("01"
                                                         "0001"
                                                         "01"));
    // Linkage action: a count byte, then each linked trigger id as 4 bytes.
    Request linkage(false);
    linkage.U8(static_cast<unsigned>(links.size()));
    for (uint32_t id : links) {
        linkage.U32(id);
    }
    Request body(false);
    // Enabled flag 1, the name, a zero extend length, a zero condition count, then an action count
    // of 2 followed by the set frame (kind 1) and the linkage frame (kind 3).
    body.U8(1).Text(name).U16(0).U8(0).U8(2).Frame(1, set).Frame(3, linkage);
    return body.bytes();
}

class AutomationRaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tables are created in a fresh temporary directory before the store opens the file,
        // and Load reads the still empty store into memory.
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kModule, dir_.path()));
        ASSERT_EQ(0, store_.OpenModuleDatabase(dir_.File("module.db")));
        // The host reports devices A1 and B2 under product P1; the set actions and departures name
        // these same pairs.
        host_.devices = {{"A1", "P1"}, {"B2", "P1"}};
        ASSERT_EQ(0, automation_.Load());
    }

    // Sends one request through the module-request path and returns the raw answer, head included;
    // the answer type is ignored.
    Bytes Ask(int type, const Request& request)
    {
        XByteBuf answer;
        int answer_type = 0;
        automation_.HandleModuleRequest(type, request.bytes().data(), static_cast<int>(request.bytes().size()), answer,
                                        answer_type);
        return Bytes(answer.BufferPtr(), answer.BufferPtr() + answer.BufferLen());
    }

    uint32_t Id(const Bytes& answer, size_t at) const
    {
        // Big-endian 32-bit read; the first byte is cast to uint32_t so shifting it by 24 cannot
        // overflow a signed int.
        return static_cast<uint32_t>(answer[at]) << 24 | answer[at + 1] << 16 | answer[at + 2] << 8 | answer[at + 3];
    }

    // Every trigger and category record, in id order.
    static std::map<uint32_t, std::string> TriggerRecords(ZarniTriggerManager& triggers, std::mutex& lock)
    {
        // Takes the mutex the manager was built with, so the walk sees one consistent list; the
        // map orders records by id, so two managers compare equal whatever their list order.
        std::lock_guard<std::mutex> guard(lock);
        std::map<uint32_t, std::string> records;
        for (int i = 0; i < triggers.GetTriggerCount(); ++i) {
            ZarniTrigger* trigger = nullptr;
            triggers.GetTrigger(i, &trigger);
            XByteBuf out;
            trigger->WriteToXBytes(out);
            records[trigger->GetTriggerID()] = Hex(out.BufferPtr(), out.BufferLen());
        }
        return records;
    }

    static std::map<uint32_t, std::string> CategoryRecords(ZarniCategoryManager& categories)
    {
        // Takes no lock itself, so the caller must hold the automation lock; each record is the
        // name, the parent id and the extend bytes in hex.
        std::map<uint32_t, std::string> records;
        std::vector<unsigned> ids;
        categories.GetCategoryIDs(ids);
        for (unsigned id : ids) {
            ZarniCategory* category = nullptr;
            categories.FindCategoryByID(id, &category);
            uint16_t length = 0;
            const unsigned char* extend = category->GetExtendData(length);
            records[id] =
                category->GetName() + "/" + std::to_string(category->GetParentCategoryID()) + "/" + Hex(extend, length);
        }
        return records;
    }

    TempDir dir_;
    ModuleDatabase store_;
    RecordingAutomationHost host_;
    // Declared after the store and the host, so it is built after them and destroyed before them,
    // while its pointers still point at live objects.
    ZarniAutomation automation_{&store_, &host_};
};

TEST_F(AutomationRaceTest, EngineRunsRacingAppEditsLeaveTheStoreEqualToMemory)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < 6; ++i) {
        // Each new trigger links to every trigger made before it, so the first has an empty
        // linkage and the sixth links five.
        Bytes answer = Ask(E_GW_PAYLOAD_TRIGGER_ADD, Request().Raw(TriggerBody("t" + std::to_string(i), ids)));
        // Byte 6, right after the 6-byte head, is the result, and the new id follows at byte 7.
        ASSERT_EQ(0, answer[6]);
        ids.push_back(Id(answer, 7));
    }
    std::vector<uint32_t> categories;
    for (int i = 0; i < 3; ++i) {
        // Parent 0, type 0, the name, and a zero extend length.
        Bytes answer = Ask(E_GW_PAYLOAD_CATEGORY_ADD, Request().U32(0).U8(0).Text("c" + std::to_string(i)).U16(0));
        ASSERT_EQ(0, answer[6]);
        categories.push_back(Id(answer, 7));
    }

    std::atomic<bool> done{false};
    // Posts execute messages as the engine would, cycling through the six ids; every 16 rounds it
    // waits for the queue to drain so the queue cannot grow without bound.
    std::thread engine([&] {
        for (int round = 0; !done; ++round) {
            const std::string payload = R"({"trigger_id":)" + std::to_string(ids[round % ids.size()]) +
                                        R"(,"msg_id":)" + std::to_string(round) + "}";
            automation_.Triggers().OnIPCRecvMessage(ZarniTriggerManager::kTopicExecute, payload.c_str(),
                                                    static_cast<int>(payload.size()));
            if (round % 16 == 0) {
                automation_.Triggers().WaitIdle();
            }
        }
    });
    // Takes A1 and B2 out of P1 in turn and runs the linkage over every trigger, racing the edits
    // on the main thread.
    std::thread departures([&] {
        for (int round = 0; !done; ++round) {
            automation_.OnDeviceLeaving("P1", round % 2 ? "A1" : "B2");
            automation_.ExecuteLinkage(ids);
        }
    });
    for (int round = 0; round < 60; ++round) {
        const uint32_t id = ids[static_cast<size_t>(round) % ids.size()];
        Bytes update = TriggerBody("u" + std::to_string(round), ids);
        Request batch;
        // Frame count 1, then one kind-2 frame whose length covers the 4-byte id plus the new
        // trigger body.
        batch.U8(1).U8(2).U16(static_cast<unsigned>(update.size() + 4)).U32(id).Raw(update);
        Ask(E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE, batch);
        const uint32_t category = categories[static_cast<size_t>(round) % categories.size()];
        Ask(E_GW_PAYLOAD_CATEGORY_UPDATE,
            Request().U32(category).U32(0).Text("n" + std::to_string(round)).U16(1).U8(static_cast<unsigned>(round)));
        Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_ADD,
            Request().U32(category).U8(1).U8(1).U16(5).U8(1).U8(0xA1).U8(2).U8('P').U8('1'));
        Bytes added = Ask(E_GW_PAYLOAD_TRIGGER_ADD, Request().Raw(TriggerBody("extra" + std::to_string(round), ids)));
        // Only a successful add has an id to delete; if the add was refused, the delete is
        // skipped.
        if (added[6] == 0) {
            Ask(E_GW_PAYLOAD_TRIGGER_DEL, Request().U32(Id(added, 7)));
        }
        Ask(E_GW_PAYLOAD_TRIGGER_EXECUTE, Request().U32(id));
    }
    // Stop and join both threads, then drain the engine queue so no run writes while the
    // comparison reads.
    done = true;
    engine.join();
    departures.join();
    automation_.Triggers().WaitIdle();

    std::mutex loaded_lock;
    // A second manager with its own lock reads the store as it stands, apart from what the
    // automation holds in memory.
    ZarniTriggerManager loaded(loaded_lock, &store_, &host_);
    ASSERT_EQ(0, loaded.LoadTriggersFromDatabase());
    EXPECT_EQ(TriggerRecords(automation_.Triggers(), automation_.Lock()), TriggerRecords(loaded, loaded_lock));
    ZarniCategoryManager loaded_categories(&store_);
    ASSERT_EQ(0, loaded_categories.LoadCategoriesFromDatabase());
    // The automation lock stays held for both category dumps, since CategoryRecords takes none.
    std::lock_guard<std::mutex> guard(automation_.Lock());
    EXPECT_EQ(CategoryRecords(automation_.Categories()), CategoryRecords(loaded_categories));
    // At least one set reached the host, so the engine really ran while the edits went on.
    EXPECT_FALSE(host_.Sets().empty());
}

} // namespace
