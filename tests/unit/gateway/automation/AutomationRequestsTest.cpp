/*
 * Drives ZarniAutomation's module-request handler with bodies built as hex and checks each answer
 * byte for byte. The requests cover categories, their members and datapoint sets, triggers and
 * their lists, and the run trace. The fixture builds the module database in a temporary directory
 * and gives the host a fixed device list. Its clock reads now_, so the duplicate windows can be
 * stepped through. Ask prepends the head, expects the answer type to be the request type plus one
 * and the answer to repeat the head, and returns what follows. Several tests work out the
 * 32768-byte limit of a list answer frame.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "AutomationPayloadType.h"
#include "CapturedLog.h"
#include "DatabaseSchema.h"
#include "HexBytes.h"
#include "JsonText.h"
#include "ModuleDatabase.h"
#include "RecordingAutomationHost.h"
#include "SqlStatement.h"
#include "TempDir.h"
#include "XByteBuf.h"
#include "XDataPoint.h"
#include "ZarniAutomation.h"

namespace {

// Starting second of the fixture clock; tests move now_ forward from here.
constexpr int64_t kStart = 1800000000;
// Request head of a 4-byte and a 2-byte field; every answer must begin with the same bytes.
const std::string kHead = "00000007"
                          "0009";

// A request or answer body, written field by field.
class Body {
public:
    Body& U8(unsigned v) { return Put(1, v); }
    Body& U16(unsigned v) { return Put(2, v); }
    Body& U32(uint32_t v) { return Put(4, v); }
    // Utf writes a 16-bit length and Short an 8-bit one, each followed by the raw bytes.
    Body& Utf(const std::string& s) { return U16(static_cast<unsigned>(s.size())).Raw(s); }
    Body& Short(const std::string& s) { return U8(static_cast<unsigned>(s.size())).Raw(s); }
    Body& Raw(const std::string& s)
    {
        hex_ += Hex(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
        return *this;
    }
    Body& H(const std::string& hex)
    {
        hex_ += hex;
        return *this;
    }
    // A frame: type, 16-bit length, the body.
    Body& Frame(unsigned type, const Body& body)
    {
        return U8(type).U16(static_cast<unsigned>(body.size())).H(body.hex());
    }
    const std::string& hex() const { return hex_; }
    // Two hex digits per byte.
    size_t size() const { return hex_.size() / 2; }

private:
    Body& Put(int bytes, uint32_t v)
    {
        char text[16];
        // Pads v to exactly bytes*2 hex digits; v must fit in that width, or the field grows past
        // it and the body's layout shifts.
        snprintf(text, sizeof(text), "%0*x", bytes * 2, v);
        hex_ += text;
        return *this;
    }
    std::string hex_;
};

// Serializes one datapoint as the entry used by set actions and category datapoint sets.
std::string EntryHex(const XDataPoint& point)
{
    XByteBuf out;
    point.WriteDPValueV2(out);
    return Hex(out.BufferPtr(), out.BufferLen());
}

// A trigger body: enable, name, no extend data, the given frames.
Body TriggerBody(const std::string& name, bool enable = true, const std::string& conditions = "00",
                 const std::string& actions = "00")
{
    // The default condition and action bytes "00" are counts of zero.
    return Body().U8(enable ? 1 : 0).Utf(name).U16(0).H(conditions).H(actions);
}

class AutomationRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kModule, dir_.path()));
        ASSERT_EQ(0, store_.OpenModuleDatabase(dir_.File("module.db")));
        ASSERT_EQ(0, automation_.Load());
        host_.devices = {{"A1", "P1"}, {"B2", "P1"}, {"C3", "P2"}};
        CapturedLog::Clear();
    }

    // The answer's hex after the head; the answer type must be the next.
    std::string Ask(int type, const Body& body, const std::string& head = kHead)
    {
        // Passing a different head lets a test send a head shorter than kHead.
        Bytes bytes = FromHex(head + body.hex());
        XByteBuf answer;
        int answer_type = 0;
        EXPECT_TRUE(
            automation_.HandleModuleRequest(type, bytes.data(), static_cast<int>(bytes.size()), answer, answer_type));
        EXPECT_EQ(type + 1, answer_type);
        std::string hex = Hex(answer.BufferPtr(), answer.BufferLen());
        // If the head does not come back, the whole hex is returned so the caller's comparison
        // prints it.
        if (hex.compare(0, head.size(), head) != 0) {
            ADD_FAILURE() << "answer head " << hex;
            return hex;
        }
        return hex.substr(head.size());
    }

    uint32_t AddCategory(const std::string& name, uint32_t parent = 0, unsigned type = 0)
    {
        std::string answer = Ask(E_GW_PAYLOAD_CATEGORY_ADD, Body().U32(parent).U8(type).Utf(name).U16(0));
        // Result byte and a 4-byte id: 5 bytes, 10 hex digits.
        EXPECT_EQ(10u, answer.size());
        EXPECT_EQ("00", answer.substr(0, 2));
        return static_cast<uint32_t>(std::stoul(answer.substr(2), nullptr, 16));
    }

    uint32_t AddTrigger(const Body& body)
    {
        std::string answer = Ask(E_GW_PAYLOAD_TRIGGER_ADD, body);
        EXPECT_EQ("00", answer.substr(0, 2));
        // The id is the hex that follows the result byte.
        return static_cast<uint32_t>(std::stoul(answer.substr(2), nullptr, 16));
    }

    std::vector<uint32_t> CategoryIds()
    {
        // Reads the in-memory list under the automation lock, since the handler changes it under
        // the same lock.
        std::lock_guard<std::mutex> guard(automation_.Lock());
        std::vector<unsigned> ids;
        automation_.Categories().GetCategoryIDs(ids);
        return std::vector<uint32_t>(ids.begin(), ids.end());
    }

    int TriggerCount()
    {
        std::lock_guard<std::mutex> guard(automation_.Lock());
        return automation_.Triggers().GetTriggerCount();
    }

    ZarniTrigger* Trigger(uint32_t id)
    {
        std::lock_guard<std::mutex> guard(automation_.Lock());
        ZarniTrigger* trigger = nullptr;
        automation_.Triggers().FindTrigger(id, &trigger);
        return trigger;
    }

    // SQLite triggers abort every insert, update and delete on the three tables, so every write to
    // them fails while reads still work.
    void RefuseWrites()
    {
        std::string error;
        for (const char* table : {"CATEGORY", "TRIGGER", "CATEGORY_DEVICE"}) {
            for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
                std::string sql = std::string("CREATE TRIGGER refuse_") + op + "_" + table + " BEFORE " + op + " ON " +
                                  table + " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
                ASSERT_TRUE(BasicDatabase::ExecPlain(store_.GetDB(), sql.c_str(), error)) << error;
            }
        }
    }

    std::atomic<int64_t> now_{kStart};
    TempDir dir_;
    ModuleDatabase store_;
    RecordingAutomationHost host_;
    // now_ is atomic, so a test moves the clock just by assigning to it.
    ZarniAutomation automation_{&store_, &host_, AutomationClock([this] { return now_.load(); })};
};

TEST_F(AutomationRequestsTest, CategoryAddChecksTypeThenParentThenName)
{
    const uint32_t existing = AddCategory("Hall");
    // The answer is the result byte alone. Type 4 gives 03 even with an unknown parent and no
    // name, an unknown parent gives 04 before an empty name gives 05, and any length past the body
    // gives 01.
    const struct {
        const char* name;
        Body body;
        std::string answer;
    } cases[] = {
        {"type 4", Body().U32(0).U8(4).Utf("x").U16(0), "03"},
        {"type 4, unknown parent, no name", Body().U32(12345).U8(4).Utf("").U16(0), "03"},
        {"unknown parent, no name", Body().U32(12345).U8(0).Utf("").U16(0), "04"},
        {"no name", Body().U32(existing).U8(3).Utf("").U16(0), "05"},
        {"name past the end", Body().U32(0).U8(0).U16(9).Raw("ab"), "01"},
        {"extend past the end", Body().U32(0).U8(0).Utf("x").U16(3).H("01"), "01"},
        {"head only", Body(), "01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, Ask(E_GW_PAYLOAD_CATEGORY_ADD, c.body)) << c.name;
    }
    // None of the refused cases created a category.
    EXPECT_EQ(std::vector<uint32_t>{existing}, CategoryIds());
    // A body shorter than the head is answered with a zero head.
    EXPECT_EQ("00000000"
              "01",
              Ask(E_GW_PAYLOAD_CATEGORY_ADD, Body(), "0000"));
}

TEST_F(AutomationRequestsTest, ASameCategoryWithinAMinuteIsTheFirstOne)
{
    const uint32_t first = AddCategory("Den", 0, 2);
    // Within a minute, the same name, parent and type give back the first id; a different type, or
    // 61 seconds later, makes a new category, 3 in all.
    now_ = kStart + 30;
    EXPECT_EQ(first, AddCategory("Den", 0, 2));
    EXPECT_NE(first, AddCategory("Den", 0, 1));
    now_ = kStart + 61;
    EXPECT_NE(first, AddCategory("Den", 0, 2));
    EXPECT_EQ(3u, CategoryIds().size());
}

TEST_F(AutomationRequestsTest, DeletingACategoryTakesItsChildrenButNotItsGrandchildren)
{
    const uint32_t top = AddCategory("top");
    const uint32_t child = AddCategory("child", top);
    const uint32_t grandchild = AddCategory("grandchild", child);
    const uint32_t other = AddCategory("other");
    // child gets member A1 of P1, so the delete must also drop that membership.
    ASSERT_EQ("00", Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_ADD,
                        Body().U32(child).U8(1).Frame(1, Body().Short("\xA1").Short("P1"))));
    // An id with no category answers 03, and id 0 answers 01.
    EXPECT_EQ("03", Ask(E_GW_PAYLOAD_CATEGORY_DEL, Body().U32(5)));
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_DEL, Body().U32(0)));
    EXPECT_EQ("00", Ask(E_GW_PAYLOAD_CATEGORY_DEL, Body().U32(top)));
    // Deleting top takes child, but grandchild stays as an entry of its own.
    EXPECT_EQ((std::vector<uint32_t>{grandchild, other}), CategoryIds());
    EXPECT_FALSE(store_.IsCategoryExist(child));
    EXPECT_FALSE(store_.IsSubDeviceBelongToCategory("P1", "A1", child));
    EXPECT_TRUE(store_.IsCategoryExist(grandchild));
    // Deleting the same id a second time answers 01, not the 03 of an id that never existed.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_DEL, Body().U32(top)));
}

TEST_F(AutomationRequestsTest, CategoryUpdateReplacesWhatItNames)
{
    const uint32_t id = AddCategory("old");
    // An empty name answers 05 and an unknown id answers 01, before anything is replaced.
    EXPECT_EQ("05", Ask(E_GW_PAYLOAD_CATEGORY_UPDATE, Body().U32(id).U32(0).Utf("").U16(0)));
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_UPDATE, Body().U32(id + 1).U32(0).Utf("x").U16(0)));
    EXPECT_EQ("00", Ask(E_GW_PAYLOAD_CATEGORY_UPDATE, Body().U32(id).U32(77).Utf("new").U16(2).H("beef")));
    // Category record: id, type, name, parent, child count 0, then the extend data after its
    // 16-bit length.
    Body record = Body().U32(id).U8(0).Utf("new").U32(77).U16(0).U16(2).H("beef");
    // Result 00, a 16-bit record count of 1, then the record.
    EXPECT_EQ("00"
              "0001" +
                  record.hex(),
              Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(1).U32(id)));
    // A fresh manager reads the store, which shows the update was written and not only held in
    // memory.
    ZarniCategoryManager loaded(&store_);
    ASSERT_EQ(0, loaded.LoadCategoriesFromDatabase());
    ZarniCategory* category = nullptr;
    ASSERT_TRUE(loaded.FindCategoryByID(id, &category));
    EXPECT_EQ("new", category->GetName());
    EXPECT_EQ(77u, category->GetParentCategoryID());
}

TEST_F(AutomationRequestsTest, MembersAreAddedOnceListedInDeviceOrderAndRemoved)
{
    const uint32_t id = AddCategory("room");
    const Body a1 = Body().Short("\xA1").Short("P1");
    const Body c3 = Body().Short("\xC3").Short("P2");
    const Body unknown = Body().Short("\xEE").Short("P1");
    // Five frames: C3, A1 twice, a device the host does not know, and a frame of kind 7; the
    // answer is still 00.
    EXPECT_EQ(
        "00",
        Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_ADD,
            Body().U32(id).U8(5).Frame(1, c3).Frame(1, a1).Frame(1, a1).Frame(1, unknown).Frame(7, Body().U8(0))));
    // A1 once and then C3, in the host's device order, each as kind 1 with its 5-byte length; the
    // unknown device and the kind-7 frame are left out.
    const std::string entries = "01"
                                "0005" +
                                a1.hex() +
                                "01"
                                "0005" +
                                c3.hex();
    EXPECT_EQ("00"
              "02" +
                  entries,
              Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_GET, Body().U32(id)));
    // A frame past the end changes nothing.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_DEL, Body().U32(id).U8(2).Frame(1, a1).U8(1).U16(9).H(c3.hex())));
    EXPECT_EQ("00"
              "02" +
                  entries,
              Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_GET, Body().U32(id)));
    EXPECT_EQ("00", Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_DEL, Body().U32(id).U8(1).Frame(1, a1)));
    EXPECT_EQ("00"
              "01"
              "01"
              "0005" +
                  c3.hex(),
              Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_GET, Body().U32(id)));
    // The store holds one member row, matching the list in memory.
    std::vector<ModuleDatabase::MemberRow> rows;
    store_.GetCategoryMembers(id, rows);
    EXPECT_EQ(1u, rows.size());
}

TEST_F(AutomationRequestsTest, ACategoryDatapointSetReachesItsMembersOfEachProduct)
{
    // The members of category 40 come from the host; no category is added to the store.
    host_.members[40] = {{"A1", "P1"}, {"C3", "P2"}};
    const std::string entries = EntryHex(XDataPoint(1, uint8_t{3}, false));
    // Each block is a product id, then a 16-bit length and that many bytes of datapoint entries;
    // the P9 block has neither.
    const Body p1 = Body().Short("P1").U16(static_cast<unsigned>(entries.size() / 2)).H(entries);
    const Body p9 = Body().Short("P9");
    // Only two blocks are counted, so the zero length and the ffff after them are never read.
    EXPECT_EQ("00", Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET, Body()
                                                                        .U32(40)
                                                                        .U8(2)
                                                                        .U16(static_cast<unsigned>(p1.size()))
                                                                        .H(p1.hex())
                                                                        .U16(static_cast<unsigned>(p9.size()))
                                                                        .H(p9.hex())
                                                                        .U16(0)
                                                                        .H("ffff")));
    // Only A1 gets the set, because C3 belongs to P2 and the host lists no P9 member.
    ASSERT_EQ(1u, host_.Sets().size());
    EXPECT_EQ("A1", host_.Sets()[0].mac);
    // The entry reaches the host as a JSON list of index, type and value.
    EXPECT_EQ(R"([{"index":1,"type":2,"value":3}])", host_.Sets()[0].json);
    // A category the host lists no members for answers 01, and so does a block length of 20 past
    // the body; neither sends a set.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET, Body().U32(41).U8(0)));
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET, Body().U32(40).U8(1).U16(20).H(p9.hex())));
    EXPECT_EQ(1u, host_.Sets().size());
}

TEST_F(AutomationRequestsTest, CategoryListsTheAskedOrEveryCategoryWithMembersOnRequest)
{
    const uint32_t a = AddCategory("a");
    const uint32_t b = AddCategory("b", a, 1);
    const uint32_t c = AddCategory("c");
    ASSERT_EQ("00",
              Ask(E_GW_PAYLOAD_CATEGORY_DEVICE_ADD, Body().U32(b).U8(1).Frame(1, Body().Short("\xB2").Short("P1"))));
    // a's record lists one child id, b, after its child count.
    const std::string ra = Body().U32(a).U8(0).Utf("a").U32(0).U16(1).U32(b).U16(0).hex();
    const std::string rb = Body().U32(b).U8(1).Utf("b").U32(a).U16(0).U16(0).hex();
    const std::string rc = Body().U32(c).U8(0).Utf("c").U32(0).U16(0).U16(0).hex();
    // Selector 1 with id FFFFFFFF lists every category: a, b, then c.
    EXPECT_EQ("00"
              "0003" +
                  ra + rb + rc,
              Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(1).U32(0xFFFFFFFF)));
    // Selector 3 lists the given ids in request order and passes over 12345, which has no
    // category.
    EXPECT_EQ("00"
              "0002" +
                  rc + ra,
              Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(3).U32(c).U32(12345).U32(a)));

    auto query = [](const std::string& json) {
        // Query body: selector 0, the fields 255 and 2, then the JSON filter after its 16-bit
        // length.
        return Body().U8(0).U8(255).U16(2).U16(static_cast<unsigned>(json.size())).Raw(json);
    };
    // Members block: for each listed category, its id, a member count, then each member's mac and
    // product with 1-byte lengths.
    const std::string block = Body().U32(b).U8(1).Short("\xB2").Short("P1").U32(c).U8(0).hex();
    // oft 1 skips a, so b and c are listed, followed by marker 01 and the members block after a
    // 16-bit length that counts the 2-byte category count too.
    EXPECT_EQ("00"
              "0002" +
                  rb + rc + "01" + Body().U16(static_cast<unsigned>(block.size() / 2 + 2)).hex() + "0002" + block,
              Ask(E_GW_PAYLOAD_CATEGORY_GET, query(R"({"f":4,"oft":1})")));
    // cpid keeps categories with a member of product P1, and dev keeps those holding mac B2 of P1;
    // both leave b alone.
    EXPECT_EQ("00"
              "0001" +
                  rb,
              Ask(E_GW_PAYLOAD_CATEGORY_GET, query(R"({"par":{"cpid":["P1"]}})")));
    EXPECT_EQ("00"
              "0001" +
                  rb,
              Ask(E_GW_PAYLOAD_CATEGORY_GET, query(R"({"par":{"dev":["B2","P1"]}})")));
    // not drops the category named a and those of type 1, which is b, leaving c.
    EXPECT_EQ("00"
              "0001" +
                  rc,
              Ask(E_GW_PAYLOAD_CATEGORY_GET, query(R"({"not":{"cnm":["a"],"typ":[1]}})")));
    // lim caps the list at one record.
    EXPECT_EQ("00"
              "0001" +
                  ra,
              Ask(E_GW_PAYLOAD_CATEGORY_GET, query(R"({"lim":1})")));
    // Selector 2 answers 01, and so does a JSON length of 40 over a 2-byte body.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(2).U32(a)));
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(0).U8(255).U16(2).U16(40).Raw("{}")));
}

TEST_F(AutomationRequestsTest, TriggerAddCreatesOnceAndRefusesWhatItCannotRead)
{
    const uint32_t id = AddTrigger(TriggerBody("lamp"));
    // New trigger ids are expected above 20.
    EXPECT_GT(id, 20u);
    now_ = kStart + 59;
    // 59 seconds later the same body counts as a duplicate: 01 and then the existing id.
    EXPECT_EQ("01" + Body().U32(id).hex(), Ask(E_GW_PAYLOAD_TRIGGER_ADD, TriggerBody("lamp")));
    // One condition frame claims 9 bytes that are not there, so the add is refused and a parse
    // error is logged.
    const std::string unreadable = Ask(E_GW_PAYLOAD_TRIGGER_ADD, Body().U8(1).Utf("x").U16(0).U8(1).U8(1).U16(9));
    EXPECT_EQ("01", unreadable.substr(0, 2));
    EXPECT_NE("00000000", unreadable.substr(2));
    EXPECT_TRUE(CapturedLog::Contains("Trigger parse from bytes error !"));
    // Neither the duplicate nor the unreadable body added a trigger.
    EXPECT_EQ(1, TriggerCount());
    EXPECT_TRUE(store_.IsTriggerExist(id));
}

TEST_F(AutomationRequestsTest, AddAndAutoLinkChainsTheKeptTriggersOrKeepsNone)
{
    // Four frames, one of them of kind 9, which is passed over; the three trigger frames are
    // created in order.
    const std::string answer = Ask(E_GW_PAYLOAD_TRIGGER_ADD_AND_AUTO_LINK, Body()
                                                                               .U8(1)
                                                                               .U8(4)
                                                                               .Frame(1, TriggerBody("one"))
                                                                               .Frame(9, Body().U8(0))
                                                                               .Frame(1, TriggerBody("two"))
                                                                               .Frame(1, TriggerBody("three")));
    // Result, count and three 4-byte ids: 2 + 2 + 24 hex digits.
    ASSERT_EQ(2u + 2 + 24, answer.size());
    EXPECT_EQ("00"
              "03",
              answer.substr(0, 4));
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(static_cast<uint32_t>(std::stoul(answer.substr(4 + 8 * i, 8), nullptr, 16)));
    }
    for (int i = 0; i < 3; ++i) {
        ZarniTrigger* trigger = Trigger(ids[i]);
        ASSERT_TRUE(trigger);
        Json::Value json;
        trigger->WriteToJson(json, true);
        // Each created trigger gains one linkage action, type 3, to the next; the last one's
        // actions stay empty.
        EXPECT_EQ(i < 2 ? R"([{"triggers":[)" + std::to_string(ids[i + 1]) + R"(],"type":3}])" : "[]",
                  JsonText::Compact(json["actions"]));
    }
    // The last frame runs past the body: nothing is created.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_ADD_AND_AUTO_LINK,
                        Body().U8(1).U8(2).Frame(1, TriggerBody("four")).U8(1).U16(40).H(TriggerBody("five").hex())));
    EXPECT_TRUE(CapturedLog::Contains("Trigger frame length is larger than remanent payload length"));
    // Still three: four was not created either.
    EXPECT_EQ(3, TriggerCount());
}

TEST_F(AutomationRequestsTest, BatchUpdateAnswersEachFrameAndAFrameTooLongChangesNothing)
{
    const uint32_t id = AddTrigger(TriggerBody("a", false));
    const Body update = Body().U32(id).H(TriggerBody("b").hex());
    // Result, a count of 02, then one result byte for each kind-2 frame: 00 for the known id and
    // 01 for id+1; the kind-5 frame gets no entry.
    EXPECT_EQ("00"
              "02"
              "00"
              "01",
              Ask(E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE, Body()
                                                         .U8(3)
                                                         .Frame(2, update)
                                                         .Frame(2, Body().U32(id + 1).H(TriggerBody("c").hex()))
                                                         .Frame(5, Body().U32(0))));
    EXPECT_EQ("b", Trigger(id)->GetName());
    EXPECT_TRUE(Trigger(id)->IsEnable());
    // The second frame claims 99 bytes, so the answer is 01 alone and even the first frame is not
    // applied.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE,
                        Body().U8(2).Frame(2, Body().U32(id).H(TriggerBody("d").hex())).U8(2).U16(99).U32(id)));
    EXPECT_EQ("b", Trigger(id)->GetName());
    // A frame too short for a trigger body answers 01 and counts one entry, which failed.
    EXPECT_EQ("01"
              "01"
              "01",
              Ask(E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE, Body().U8(1).Frame(2, Body().U32(id).U8(1))));
}

TEST_F(AutomationRequestsTest, PresetsAreNeitherDeletedAloneNorInABatch)
{
    ModuleDatabase::TriggerRow row;
    // Rows with ids 3, 4 and 12 go straight into the store and are then loaded.
    for (uint32_t preset : {3u, 4u, 12u}) {
        row.id = preset;
        ASSERT_EQ(0, store_.InsertTriggerToDatabase(row));
    }
    ASSERT_EQ(0, automation_.Triggers().LoadTriggersFromDatabase());
    // A preset is refused alone and in a batch, and all three stay.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_DEL, Body().U32(12)));
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_BATCH_DEL, Body().U8(2).U32(3).U32(4)));
    EXPECT_EQ(3, TriggerCount());
    const uint32_t id = AddTrigger(TriggerBody("x"));
    // A batch with a deletable id answers 00 and deletes that trigger, while preset 3 stays and
    // the unknown 999 is passed over.
    EXPECT_EQ("00", Ask(E_GW_PAYLOAD_TRIGGER_BATCH_DEL, Body().U8(3).U32(3).U32(999).U32(id)));
    // That trigger is already gone, so deleting it again answers 01.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_DEL, Body().U32(id)));
    EXPECT_EQ(3, TriggerCount());
    EXPECT_FALSE(store_.IsTriggerExist(id));
}

TEST_F(AutomationRequestsTest, TriggerListPagesWithOffsetAndLimit)
{
    std::vector<uint32_t> ids;
    for (const char* name : {"t1", "t2", "t3", "t4"}) {
        ids.push_back(AddTrigger(TriggerBody(name)));
    }
    // Each listed trigger is its serialized record after a 16-bit length.
    auto record = [this](uint32_t id) {
        XByteBuf out;
        Trigger(id)->WriteToXBytes(out);
        return Body().U16(static_cast<unsigned>(out.BufferLen())).hex() + Hex(out.BufferPtr(), out.BufferLen());
    };
    const std::string json = R"({"lim":2,"oft":1})";
    // oft 1 and lim 2 give the second and third triggers.
    EXPECT_EQ("00"
              "02" +
                  record(ids[1]) + record(ids[2]),
              Ask(E_GW_PAYLOAD_TRIGGER_GET, Body().U8(255).U16(2).U16(static_cast<unsigned>(json.size())).Raw(json)));
    // Selector 9 with its one-byte body gives an unfiltered list of all four.
    EXPECT_EQ("00"
              "04" +
                  record(ids[0]) + record(ids[1]) + record(ids[2]) + record(ids[3]),
              Ask(E_GW_PAYLOAD_TRIGGER_GET, Body().U8(9).U16(1).U8(0)));
    // par tid keeps t2 and t4, then not tnm drops t2, leaving t4.
    const std::string not_t2 =
        R"({"not":{"tnm":["t2"]},"par":{"tid":[)" + std::to_string(ids[1]) + "," + std::to_string(ids[3]) + "]}}";
    EXPECT_EQ(
        "00"
        "01" +
            record(ids[3]),
        Ask(E_GW_PAYLOAD_TRIGGER_GET, Body().U8(255).U16(2).U16(static_cast<unsigned>(not_t2.size())).Raw(not_t2)));
}

TEST_F(AutomationRequestsTest, AListAnswerEndsAtWholeRecordsWithinOneFrame)
{
    const std::string name(1000, 'n');
    std::vector<uint32_t> ids;
    for (int i = 0; i < 40; ++i) {
        ids.push_back(AddTrigger(TriggerBody(name + std::to_string(i))));
    }
    const std::string answer = Ask(E_GW_PAYLOAD_TRIGGER_GET, Body());
    // The count byte follows the result byte.
    const size_t count = std::stoul(answer.substr(2, 2), nullptr, 16);
    // Frame head, request head, result and count, then whole records.
    size_t used = 4 + 6 + 1 + 1;
    size_t fitting = 0;
    while (fitting < ids.size()) {
        // Record: 2-byte length, id 4, enable 1, name length 2, the name, extend length 2, then
        // the condition and action counts. Indexes 0 to 9 give 1014 bytes and later ones 1015, so
        // 12 + 10*1014 + 22*1015 = 32482 and a 33rd record would pass 32768.
        const size_t record = 2 + 4 + 1 + 2 + name.size() + std::to_string(fitting).size() + 2 + 1 + 1;
        if (used + record > 32768) {
            break;
        }
        used += record;
        ++fitting;
    }
    EXPECT_EQ(fitting, count);
    // The answer is exactly what the loop used once the frame head and request head are counted
    // back in.
    EXPECT_EQ(used, 4 + 6 + answer.size() / 2);
    // Not all 40 fit in one answer.
    EXPECT_LT(count, ids.size());
}

// A list answer is one frame of 32768 bytes: frame head 4, request head and
// result 7, count 1 (categories 2), then records; a trigger record has a
// 2-byte length before it. A record that could not go out alone would stop
// every list at it, so no add or update makes one.
constexpr size_t kLongestTriggerName = 32768 - 4 - 7 - 1 - 2 - (4 + 1 + 2 + 2 + 1 + 1);
// kLongestTriggerName comes to 32743 and kLongestCategoryName to 32740; a category record is id 4,
// type 1, name length 2, parent 4, child count 2 and extend length 2, with no length before it.
constexpr size_t kLongestCategoryName = 32768 - 4 - 7 - 2 - (4 + 1 + 2 + 4 + 2 + 2);

TEST_F(AutomationRequestsTest, AListAnswerFillsItsFrameToTheLastByteAndNoFurther)
{
    // 7 bytes short of the frame: the smallest record, 14 bytes, waits for
    // the next page.
    AddTrigger(TriggerBody(std::string(kLongestTriggerName - 7, 'a')));
    const uint32_t next = AddTrigger(TriggerBody("x"));
    const std::string first = Ask(E_GW_PAYLOAD_TRIGGER_GET, Body());
    EXPECT_EQ("00"
              "01",
              first.substr(0, 4));
    // The answer stops 7 bytes short of the frame.
    EXPECT_EQ(32768u - 7, 4 + 6 + first.size() / 2);
    const std::string offset = R"({"oft":1})";
    // The second page holds only the small record: length 12, then id, enable, the name x, a zero
    // extend length and zero counts.
    EXPECT_EQ(
        "00"
        "01" +
            Body().U16(12).U32(next).U8(1).Utf("x").U16(0).U8(0).U8(0).hex(),
        Ask(E_GW_PAYLOAD_TRIGGER_GET, Body().U8(255).U16(2).U16(static_cast<unsigned>(offset.size())).Raw(offset)));
    // The same for categories: 7 bytes left cannot hold even y's 16-byte record, so y waits for
    // the next page.
    const std::string longest(kLongestCategoryName - 7, 'c');
    AddCategory(longest);
    AddCategory("y");
    const std::string categories = Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(1).U32(0xFFFFFFFF));
    // The category count is 16-bit, four hex digits.
    EXPECT_EQ("00"
              "0001",
              categories.substr(0, 6));
    EXPECT_EQ(32768u - 7, 4 + 6 + categories.size() / 2);
}

TEST_F(AutomationRequestsTest, NoAddOrUpdateMakesATriggerRecordThatAListAnswerCannotCarry)
{
    // A name of kLongestTriggerName makes a record that fills the frame exactly.
    const uint32_t longest = AddTrigger(TriggerBody(std::string(kLongestTriggerName, 'a')));
    const std::string alone = Ask(E_GW_PAYLOAD_TRIGGER_GET, Body());
    EXPECT_EQ("00"
              "01",
              alone.substr(0, 4));
    EXPECT_EQ(32768u, 4 + 6 + alone.size() / 2);
    // One byte more is refused: 01 followed by a nonzero id.
    const std::string refused = Ask(E_GW_PAYLOAD_TRIGGER_ADD, TriggerBody(std::string(kLongestTriggerName + 1, 'b')));
    EXPECT_EQ("01", refused.substr(0, 2));
    EXPECT_NE("00000000", refused.substr(2));
    const uint32_t small = AddTrigger(TriggerBody("small"));
    const std::string too_long = std::string(kLongestTriggerName, 'c');
    const struct {
        const char* name;
        int type;
        Body body;
        std::string answer;
    } cases[] = {
        {"update with extend data", E_GW_PAYLOAD_TRIGGER_UPDATE,
         Body().U32(small).U8(1).U8(0).Short("").U16(kLongestTriggerName).Raw(too_long).U8(0).U8(0), "01"},
        {"batch update", E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE,
         Body().U8(1).Frame(2, Body().U32(small).H(TriggerBody(too_long + "c").hex())),
         "01"
         "01"
         "01"},
        // Linked, the first trigger gains a linkage action of 8 bytes.
        {"auto link", E_GW_PAYLOAD_TRIGGER_ADD_AND_AUTO_LINK,
         Body().U8(1).U8(2).Frame(1, TriggerBody(std::string(kLongestTriggerName - 7, 'd'))).Frame(1, TriggerBody("e")),
         ""},
    };
    for (const auto& c : cases) {
        const std::string answer = Ask(c.type, c.body);
        // An empty expected answer marks the auto-link case, which succeeds with one trigger kept,
        // because kLongestTriggerName - 7 plus the 8-byte linkage is one byte over.
        if (c.answer.empty()) {
            EXPECT_EQ("00"
                      "01",
                      answer.substr(0, 4))
                << c.name;
        } else {
            EXPECT_EQ(c.answer, answer) << c.name;
        }
    }
    // small kept its 5-byte name and empty extend data; the 3 triggers are longest, small and the
    // one kept by auto-link.
    EXPECT_EQ(5u, Trigger(small)->GetName().size());
    EXPECT_EQ(0u, Trigger(small)->GetExtendData().size());
    EXPECT_EQ(3, TriggerCount());
    EXPECT_TRUE(store_.IsTriggerExist(longest));
}

TEST_F(AutomationRequestsTest, NoAddOrUpdateMakesACategoryRecordThatAListAnswerCannotCarry)
{
    const std::string longest(kLongestCategoryName, 'a');
    const uint32_t full = AddCategory(longest);
    // A category with the longest name still lists alone: result 00 and a count of 1.
    EXPECT_EQ("00"
              "0001",
              Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(1).U32(full)).substr(0, 6));
    const uint32_t small = AddCategory("small");
    const struct {
        const char* name;
        int type;
        Body body;
    } cases[] = {
        {"add", E_GW_PAYLOAD_CATEGORY_ADD, Body().U32(0).U8(0).Utf(longest + "b").U16(0)},
        {"add with extend data", E_GW_PAYLOAD_CATEGORY_ADD, Body().U32(0).U8(0).Utf(longest).U16(1).H("01")},
        // Its parent's record would gain the child's id.
        {"add under a full parent", E_GW_PAYLOAD_CATEGORY_ADD, Body().U32(full).U8(0).Utf("child").U16(0)},
        {"update", E_GW_PAYLOAD_CATEGORY_UPDATE, Body().U32(small).U32(0).Utf(longest + "c").U16(0)},
        {"update under a full parent", E_GW_PAYLOAD_CATEGORY_UPDATE, Body().U32(small).U32(full).Utf("s").U16(0)},
    };
    for (const auto& c : cases) {
        // Each case would make some record too long for a list, so each answers 05 and changes
        // nothing.
        EXPECT_EQ("05", Ask(c.type, c.body)) << c.name;
    }
    EXPECT_EQ((std::vector<uint32_t>{full, small}), CategoryIds());
    std::lock_guard<std::mutex> guard(automation_.Lock());
    ZarniCategory* category = nullptr;
    ASSERT_TRUE(automation_.Categories().FindCategoryByID(small, &category));
    EXPECT_EQ(5u, category->GetName().size());
    // small kept its name and its parent 0.
    EXPECT_EQ(0u, category->GetParentCategoryID());
}

// Records stored before they were refused are passed over, as if they did
// not match: the list and its pages go on past them.
TEST_F(AutomationRequestsTest, ListsPassOverAStoredRecordTooLargeForThem)
{
    // 40000 bytes is more than any list frame can carry; rows inserted straight into the store are
    // not checked against the limit.
    const std::string huge(40000, 'h');
    for (uint32_t id : {101u, 102u, 103u}) {
        ModuleDatabase::TriggerRow row;
        row.id = id;
        row.name = id == 102 ? huge : "t" + std::to_string(id);
        row.settings = R"({"actions":[],"conditions":[]})";
        ASSERT_EQ(0, store_.InsertTriggerToDatabase(row));
        // A category with the same id and name, so the trigger and category lists each meet one
        // oversized record at 102.
        ZarniCategory category(E_GW_CATEGORY_TYPE_0, 0, id, "2027-01-15 08:00:00");
        category.SetName(row.name);
        ASSERT_EQ(0, store_.InsertCategoryToDatabase(category));
    }
    ASSERT_EQ(0, automation_.Triggers().LoadTriggersFromDatabase());
    {
        std::lock_guard<std::mutex> guard(automation_.Lock());
        ASSERT_EQ(0, automation_.Categories().LoadCategoriesFromDatabase());
    }
    auto trigger = [](uint32_t id) {
        const std::string name = "t" + std::to_string(id);
        return Body()
            .U16(static_cast<unsigned>(4 + 1 + 2 + name.size() + 2 + 1 + 1))
            .U32(id)
            .U8(0)
            .Utf(name)
            .U16(0)
            .U8(0)
            .U8(0)
            .hex();
    };
    auto category = [](uint32_t id) {
        return Body().U32(id).U8(0).Utf("t" + std::to_string(id)).U32(0).U16(0).U16(0).hex();
    };
    const std::string offset = R"({"oft":1})";
    const Body paged = Body().U8(255).U16(2).U16(static_cast<unsigned>(offset.size())).Raw(offset);
    // 102 is passed over, leaving 101 and 103.
    EXPECT_EQ("00"
              "02" +
                  trigger(101) + trigger(103),
              Ask(E_GW_PAYLOAD_TRIGGER_GET, Body()));
    // The offset counts only matching records, so oft 1 skips 101 and gives 103.
    EXPECT_EQ("00"
              "01" +
                  trigger(103),
              Ask(E_GW_PAYLOAD_TRIGGER_GET, paged));
    EXPECT_EQ("00"
              "0002" +
                  category(101) + category(103),
              Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(3).U32(101).U32(102).U32(103)));
    // Selector 0 followed by the same filter pages categories the same way.
    EXPECT_EQ("00"
              "0001" +
                  category(103),
              Ask(E_GW_PAYLOAD_CATEGORY_GET, Body().U8(0).H(paged.hex())));
    // Each list logged passing over 102, once for the full list and once for the paged one.
    EXPECT_EQ(2, CapturedLog::CountContaining("TriggerGet passes over trigger 102"));
    EXPECT_EQ(2, CapturedLog::CountContaining("CategoryGet passes over category 102"));
}

TEST_F(AutomationRequestsTest, UpdateExecuteAndAFailedStoreAnswerAsTheyShould)
{
    const uint32_t id = AddTrigger(TriggerBody("t", false));
    const std::string action = Body().Short("\xA1").Short("P1").H(EntryHex(XDataPoint(1, uint8_t{1}, false))).hex();
    // Updating an unknown id answers 01.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_UPDATE, Body().U32(id + 1).U8(1).U8(0).Short("").U16(0).U8(0).U8(0)));
    // The trigger was added disabled, so execute answers 02.
    EXPECT_EQ("02", Ask(E_GW_PAYLOAD_TRIGGER_EXECUTE, Body().U32(id)));
    // The update adds one action frame that sets A1 of P1; its name field is empty, and the name
    // stays t.
    EXPECT_EQ("00", Ask(E_GW_PAYLOAD_TRIGGER_UPDATE,
                        Body().U32(id).U8(7).U8(0).Short("").U16(0).U8(0).U8(1).Frame(1, Body().H(action))));
    EXPECT_EQ("t", Trigger(id)->GetName());
    // Execute now answers 00 and the set reaches A1 only.
    EXPECT_EQ("00", Ask(E_GW_PAYLOAD_TRIGGER_EXECUTE, Body().U32(id)));
    EXPECT_EQ(std::vector<std::string>{"A1"}, host_.SetMacs());
    // Executing an unknown id answers 01.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_EXECUTE, Body().U32(id + 1)));

    RefuseWrites();
    // When the store refuses the write, memory is not changed either: the name stays t.
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_UPDATE, Body().U32(id).U8(0).U8(0).Short("z").U16(0).U8(0).U8(0)));
    EXPECT_EQ("t", Trigger(id)->GetName());
    // A refused add answers 01 with a zero id, unlike a duplicate, which answers with the existing
    // id.
    EXPECT_EQ("01"
              "00000000",
              Ask(E_GW_PAYLOAD_TRIGGER_ADD, TriggerBody("new")));
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_TRIGGER_DEL, Body().U32(id)));
    // The refused delete left the trigger in memory.
    EXPECT_EQ(1, TriggerCount());
    EXPECT_EQ("01", Ask(E_GW_PAYLOAD_CATEGORY_ADD, Body().U32(0).U8(0).Utf("c").U16(0)));
    EXPECT_TRUE(CategoryIds().empty());
}

} // namespace

namespace {

Json::Value TraceRuns(const std::string& answer_hex)
{
    Bytes bytes = FromHex(answer_hex);
    // at throws on an answer too short to hold the result and the length.
    EXPECT_EQ(0, bytes.at(0));
    // Big-endian 16-bit length in bytes 1 and 2; it must cover the rest of the answer exactly.
    const size_t length = static_cast<size_t>(bytes.at(1)) << 8 | bytes.at(2);
    EXPECT_EQ(3 + length, bytes.size());
    Json::Value json;
    EXPECT_TRUE(JsonText::Parse(std::string(bytes.begin() + 3, bytes.end()), json));
    return json["runs"];
}

Body TraceQuery(const std::string& json)
{
    // The same layout as the list queries: 255, 2, then the JSON filter after its 16-bit length.
    return Body().U8(255).U16(2).U16(static_cast<unsigned>(json.size())).Raw(json);
}

TEST_F(AutomationRequestsTest, EachRunLeavesATraceOfWhoAskedWhatHeldAndWhatEachActionDid)
{
    // The host knows category 40 but lists no members for it.
    host_.members[40] = {};
    const Body set_a1 = Body().Short("\xA1").Short("P1").H(EntryHex(XDataPoint(1, uint8_t{1}, false)));
    const Body set_gone = Body().Short("\xEE").Short("P1").H(EntryHex(XDataPoint(1, uint8_t{1}, false)));
    const uint32_t disabled = AddTrigger(TriggerBody("off", false));
    // One condition frame of kind 7; the trace expects a link to this trigger to be skipped as
    // delayed.
    const uint32_t delayed = AddTrigger(TriggerBody("later", true, "01" + Body().Frame(7, Body().U32(1).U32(0)).hex()));
    const uint32_t first = AddTrigger(TriggerBody("first"));
    Body links = Body().U8(3).U32(disabled).U32(delayed).U32(first);
    // One condition of kind 5 and four actions: set A1, set a device the host does not know, set
    // category 40, and link the three triggers.
    const uint32_t id = AddTrigger(TriggerBody(
        "traced", true, "01" + Body().Frame(5, Body().U32(1)).hex(),
        "04" + Body().Frame(1, set_a1).Frame(1, set_gone).Frame(2, Body().U32(40).U8(0)).Frame(3, links).hex()));
    // An engine request with msg_id 77 and held [0], both of which the trace repeats.
    const std::string request = R"({"trigger_id":)" + std::to_string(id) + R"(,"msg_id":77,"held":[0]})";
    automation_.Triggers().OnIPCRecvMessage(ZarniTriggerManager::kTopicExecute, request.c_str(),
                                            static_cast<int>(request.size()));
    automation_.Triggers().WaitIdle();
    // A second run, from the app, of first.
    ASSERT_EQ("00", Ask(E_GW_PAYLOAD_TRIGGER_EXECUTE, Body().U32(first)));

    Json::Value runs =
        TraceRuns(Ask(E_GW_PAYLOAD_AUTOMATION_TRACE_GET, TraceQuery(R"({"tid":)" + std::to_string(id) + "}")));
    // Filtered by tid, only the engine run of traced is listed; the linked run of first adds no
    // action entry, since first has no actions.
    ASSERT_EQ(1u, runs.size());
    Json::Value expected;
    ASSERT_TRUE(JsonText::Parse(R"({"origin":"engine","msg_id":77,"name":"traced","held":[0],"actions":[
        {"trigger_id":)" + std::to_string(id) +
                                    R"(,"type":1,"result":"set handed to the plug-in"},
        {"trigger_id":)" + std::to_string(id) +
                                    R"(,"type":1,"result":"no device"},
        {"trigger_id":)" + std::to_string(id) +
                                    R"(,"type":2,"result":"empty category"},
        {"trigger_id":)" + std::to_string(disabled) +
                                    R"(,"type":3,"result":"link skipped: disabled"},
        {"trigger_id":)" + std::to_string(delayed) +
                                    R"(,"type":3,"result":"link skipped: delayed"}]})",
                                expected));
    // trigger_id and time are filled in outside the literal; time is kStart, since the clock never
    // moved.
    expected["trigger_id"] = id;
    expected["time"] = AutomationClock::Format(kStart);
    EXPECT_EQ(JsonText::Compact(expected), JsonText::Compact(runs[0]));

    Json::Value all = TraceRuns(Ask(E_GW_PAYLOAD_AUTOMATION_TRACE_GET, Body()));
    ASSERT_EQ(2u, all.size());
    // The app run comes second and reports held as not reported.
    EXPECT_EQ("app", all[1]["origin"].asString());
    EXPECT_EQ("not reported", all[1]["held"].asString());
}

// A run of a trigger with a name this long would make the answer 3 bytes
// longer than its frame: it is left out.
TEST_F(AutomationRequestsTest, ATraceAnswerStaysWithinItsFrame)
{
    const uint32_t id = AddTrigger(TriggerBody("x"));
    ASSERT_EQ("00", Ask(E_GW_PAYLOAD_TRIGGER_EXECUTE, Body().U32(id)));
    const std::string tid = R"({"tid":)" + std::to_string(id);
    // Answer size when the trigger's name is x.
    const size_t with_x = Ask(E_GW_PAYLOAD_AUTOMATION_TRACE_GET, TraceQuery(tid + "}")).size() / 2;
    // Each extra name byte adds one to the answer, so this name would put the run 3 bytes past the
    // frame.
    const size_t name = 1 + (32768 - 4 - 6) + 3 - with_x;
    ASSERT_EQ("00"
              "01"
              "00",
              Ask(E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE,
                  Body().U8(1).Frame(2, Body().U32(id).H(TriggerBody(std::string(name, 'n')).hex()))));
    ASSERT_EQ("00", Ask(E_GW_PAYLOAD_TRIGGER_EXECUTE, Body().U32(id)));
    // oft 1 skips the earlier run named x.
    const std::string answer = Ask(E_GW_PAYLOAD_AUTOMATION_TRACE_GET, TraceQuery(tid + R"(,"oft":1})"));
    EXPECT_LE(4 + 6 + answer.size() / 2, 32768u);
    // The long run is left out rather than cut, so runs is empty.
    EXPECT_EQ(0u, TraceRuns(answer).size());
}

TEST_F(AutomationRequestsTest, TheTraceKeepsTheLastRunsAndPagesThem)
{
    const uint32_t id = AddTrigger(TriggerBody("often"));
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ("00", Ask(E_GW_PAYLOAD_TRIGGER_EXECUTE, Body().U32(id)));
    }
    // 300 runs, of which the last 256 are kept.
    EXPECT_EQ(256u, TraceRuns(Ask(E_GW_PAYLOAD_AUTOMATION_TRACE_GET, Body())).size());
    // oft 250 leaves 6 of the 256.
    EXPECT_EQ(6u, TraceRuns(Ask(E_GW_PAYLOAD_AUTOMATION_TRACE_GET, TraceQuery(R"({"oft":250})"))).size());
    EXPECT_EQ(2u, TraceRuns(Ask(E_GW_PAYLOAD_AUTOMATION_TRACE_GET, TraceQuery(R"({"oft":10,"lim":2})"))).size());
    // No trigger 5 ever ran.
    EXPECT_EQ(0u, TraceRuns(Ask(E_GW_PAYLOAD_AUTOMATION_TRACE_GET, TraceQuery(R"({"tid":5})"))).size());
    // Every run is logged, including the 44 the trace no longer keeps.
    EXPECT_EQ(300, CapturedLog::CountContaining("Automation run {"));
}

} // namespace
