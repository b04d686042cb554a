/*
 * Checks that a trigger read from its binary body writes back the same record, turns into JSON
 * with the expected members, and rebuilds the same bytes from that JSON. The helpers build bodies
 * as hex text. Body lays out the enable, name and extend fields around caller-given condition and
 * action lists. Frame wraps one element as a kind, a 16-bit length and a body, and Buffer turns
 * the hex into a rewound XByteBuf for ReadFromXByte. Further tests cover which elements are
 * dropped when read from binary or JSON, malformed bodies that must leave the trigger untouched,
 * delay creation times and the largest extend field.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "HexBytes.h"
#include "JsonText.h"
#include "XByteBuf.h"
#include "XDataPoint.h"
#include "ZarniResult.h"
#include "ZarniTrigger.h"

namespace {

// Passed to ReadFromXByte as the current time; delay and delay-range conditions read from binary
// carry it as their "create" member.
constexpr uint32_t kNow = 1700000000;

// Encodes one datapoint as its V2 entry and returns it as hex; the write must report a positive
// byte count.
std::string EntryHex(const XDataPoint& point)
{
    XByteBuf out;
    EXPECT_GT(point.WriteDPValueV2(out), 0);
    return Hex(out.BufferPtr(), out.BufferLen());
}

// A mode on index 1 and a level on index 2.
std::string Entries() { return EntryHex(XDataPoint(1, uint8_t{1}, false)) + EntryHex(XDataPoint(2, int32_t{-5})); }

// Renders a 16-bit length field as four hex digits, most significant first, so 3 becomes "0003".
std::string U16(size_t value)
{
    char text[24];
    snprintf(text, sizeof(text), "%04zx", value);
    return text;
}

// A trigger body: enable 1, name "T", no extend data, the frames given.
std::string Body(const std::string& conditions, const std::string& actions)
{
    // Name length 0001 comes before the single name byte, and extend length 0000 has no bytes
    // after it; conditions and actions must each already begin with their one-byte count.
    return "01"
           "0001"
           "54"
           "0000" +
           conditions + actions;
}

// For example Frame(1, "0000003c") gives "01", then the length "0004" (eight hex digits are four
// bytes), then the body.
std::string Frame(int kind, const std::string& body_hex)
{
    char head[8];
    snprintf(head, sizeof(head), "%02x", kind);
    return head + U16(body_hex.size() / 2) + body_hex;
}

// Rewind puts the read position back at the start, so ReadFromXByte sees the first byte.
XByteBuf Buffer(const std::string& hex)
{
    Bytes bytes = FromHex(hex);
    XByteBuf buffer(static_cast<int>(bytes.size()), bytes.data(), nullptr);
    buffer.Rewind();
    return buffer;
}

// The record is the trigger id as four bytes followed by the body, so tests compare it against
// "01020304" plus the body that was read in.
std::string Record(const ZarniTrigger& trigger)
{
    XByteBuf out;
    EXPECT_EQ(0, trigger.WriteToXBytes(out));
    return Hex(out.BufferPtr(), out.BufferLen());
}

// One element kind: condition picks the condition list over the action list, kind is the frame's
// kind byte and body is its bytes as hex.
struct KindCase {
    const char* name;
    bool condition;
    int kind;
    std::string body;
    // Members the JSON of the element must carry (compact JSON of each).
    std::vector<std::pair<const char*, std::string>> json;
};

// Linkage and datapoint bodies hold a MAC as length 06 plus six bytes, then a product id as length
// 02 plus "P1"; a linkage then adds a compare-method byte, and both end with the V2 entries. The
// date body 65000000 reads as 0x65000000, that is 1694498816. The category body has id 200 and two
// products, each behind its own 16-bit length: P1 takes 3 id bytes, a 2-byte entry length and the
// entries, while P2's 3-byte frame ends after its id and so has no datapoints. The linkage action
// holds a count of 2 and two 32-bit trigger ids.
std::vector<KindCase> KindCases()
{
    const std::string mac = "0a1b2c3d4e5f";
    const std::string entries = Entries();
    // In the JSON type codes, 2 is the byte-typed mode at index 1 and 4 is the 32-bit level at
    // index 2.
    const std::string datapoints = R"([{"index":1,"type":2,"value":1},{"index":2,"type":4,"value":-5}])";
    return {
        {"delay", true, 1, "0000003c", {{"delay", "60"}, {"create", std::to_string(kNow)}}},
        {"repeat",
         true,
         2,
         "07"
         "0000007f",
         {{"repeat_type", "7"}, {"repeat_value", "127"}}},
        {"delay range",
         true,
         3,
         "00000001"
         "00000009",
         {{"from", "1"}, {"to", "9"}, {"create", std::to_string(kNow)}}},
        {"linkage",
         true,
         4,
         "06" + mac +
             "02"
             "5031"
             "01" +
             entries,
         {{"mac", "\"0A1B2C3D4E5F\""}, {"product_id", "\"P1\""}, {"compare_method", "1"}, {"datapoints", datapoints}}},
        {"linkage without datapoints",
         true,
         4,
         "01"
         "aa"
         "01"
         "50"
         "02",
         {{"compare_method", "2"}, {"datapoints", "[]"}}},
        {"date", true, 5, "65000000", {{"date", "1694498816"}}},
        {"date range",
         true,
         6,
         "00000002"
         "00000003",
         {{"from", "2"}, {"to", "3"}}},
        {"delay trigger",
         true,
         7,
         "0000000a"
         "0000000b",
         {{"delay", "10"}, {"last_trigger_time", "11"}}},
        {"datapoint",
         false,
         1,
         "06" + mac +
             "02"
             "5031" +
             entries,
         {{"mac", "\"0A1B2C3D4E5F\""}, {"product_id", "\"P1\""}, {"datapoints", datapoints}}},
        {"category",
         false,
         2,
         "000000c8"
         "02" +
             U16(3 + 2 + entries.size() / 2) +
             "02"
             "5031" +
             U16(entries.size() / 2) + entries +
             "0003"
             "02"
             "5032",
         {{"category_id", "200"},
          {"products",
           R"([{"datapoints":)" + datapoints + R"(,"product_id":"P1"},{"datapoints":[],"product_id":"P2"}])"}}},
        {"linkage action",
         false,
         3,
         "02"
         "00000005"
         "ffffffff",
         {{"triggers", "[5,4294967295]"}}},
    };
}

// Each case puts its single frame in one list and a zero count in the other, so the body is
// exactly what the trigger must write back after its id.
TEST(ZarniTriggerTest, EveryKindGoesFromBinaryToRecordToJsonAndBack)
{
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.name);
        const std::string frame = Frame(c.kind, c.body);
        // "01" + frame is a count of one followed by the frame; "00" is an empty list.
        const std::string body = c.condition ? Body("01" + frame, "00") : Body("00", "01" + frame);
        ZarniTrigger trigger(0x01020304, "2026-01-01 00:00:00");
        XByteBuf in = Buffer(body);
        ASSERT_EQ(0, trigger.ReadFromXByte(in, kNow));
        ASSERT_EQ(1u, c.condition ? trigger.GetConditionList().size() : trigger.GetActionList().size());
        EXPECT_EQ("01020304" + body, Record(trigger));

        Json::Value json;
        trigger.WriteToJson(json, true);
        const Json::Value& element = json[c.condition ? "conditions" : "actions"][0];
        EXPECT_EQ(c.kind, element["type"].asInt());
        for (const auto& [member, expected] : c.json) {
            // Compact JSON text is compared, so numbers, strings and arrays must match in form as
            // well as value.
            EXPECT_EQ(expected, JsonText::Compact(element[member])) << member;
        }

        Json::Value reparsed;
        // The JSON goes through its text form first, as it would when stored or sent.
        ASSERT_TRUE(JsonText::Parse(JsonText::Compact(json), reparsed));
        ZarniTrigger copy(0x01020304, "2026-01-01 00:00:00");
        // Enable and name are set directly on the copy, which takes its lists from the reparsed
        // JSON; its record must then match the binary one byte for byte.
        copy.SetEnable(true);
        copy.SetName("T");
        ASSERT_EQ(0, copy.ReadFromJson(reparsed));
        EXPECT_EQ("01020304" + body, Record(copy));
    }
}

TEST(ZarniTriggerTest, TriggerJsonCarriesItsFieldsAndLeavesActionsOutWhenAsked)
{
    ZarniTrigger trigger(77, "2026-01-01 00:00:00");
    // The condition is a one-second delay and the action is a linkage action naming trigger 9.
    XByteBuf in = Buffer(Body("01" + Frame(1, "00000001"), "01" + Frame(3, "0100000009")));
    ASSERT_EQ(0, trigger.ReadFromXByte(in, kNow));
    Json::Value json;
    // Passing false leaves the actions array empty even though one action was read; the delay
    // still carries kNow as its create time.
    trigger.WriteToJson(json, false);
    EXPECT_EQ(R"({"actions":[],"conditions":[{"create":1700000000,"delay":1,"type":1}],"enable":true,"name":"T",)"
              R"("trigger_id":77})",
              JsonText::Compact(json));
}

TEST(ZarniTriggerTest, ReadingRulesKeepOldNameAndExtendAndAppendToTheLists)
{
    ZarniTrigger trigger(9, "2026-01-01 00:00:00");
    trigger.SetName("old");
    const unsigned char extend[] = {0xEE};
    trigger.SetExtendData(extend, 1);
    // enable 2, empty name, no extend, a delay, an empty frame, an unknown
    // kind, a short repeat, linkages without MAC or product (JSON, and so
    // the store, could not keep them), a date; a datapoint action without
    // MAC.
    XByteBuf in = Buffer("02"
                         "0000"
                         "0000"
                         "07" +
                         Frame(1, "00000005") + Frame(2, "") + Frame(9, "00") + Frame(2, "01") +
                         Frame(4, "00"
                                  "0150"
                                  "00") +
                         Frame(4, "01aa"
                                  "00"
                                  "00") +
                         Frame(5, "00000006") + "01" +
                         Frame(1, "00"
                                  "0150"));
    // Reading succeeds though five conditions and the action are dropped: each frame is skipped by
    // its own length, so a bad or unknown element does not upset the ones after it.
    ASSERT_EQ(0, trigger.ReadFromXByte(in, kNow));
    // An enable byte of 2 leaves the trigger off, while the 1 in the second read turns it on.
    EXPECT_FALSE(trigger.IsEnable());
    // A zero-length name or extend field keeps what the trigger already had.
    EXPECT_EQ("old", trigger.GetName());
    EXPECT_EQ(std::vector<unsigned char>{0xEE}, trigger.GetExtendData());
    ASSERT_EQ(2u, trigger.GetConditionList().size());
    EXPECT_EQ(E_CONDITION_DELAY, trigger.GetConditionList()[0]->GetConditionType());
    EXPECT_EQ(E_CONDITION_DATE, trigger.GetConditionList()[1]->GetConditionType());
    EXPECT_TRUE(trigger.GetActionList().empty());

    // A second read appends to the lists instead of replacing them, so the delay-trigger condition
    // makes three, while enable and name follow the new body.
    XByteBuf again = Buffer(Body("01" + Frame(7, "0000000100000002"), "00"));
    ASSERT_EQ(0, trigger.ReadFromXByte(again, kNow));
    EXPECT_TRUE(trigger.IsEnable());
    EXPECT_EQ("T", trigger.GetName());
    EXPECT_EQ(3u, trigger.GetConditionList().size());
    EXPECT_TRUE(trigger.HaveCondition(E_CONDITION_DELAY_TRIGGER));
}

TEST(ZarniTriggerTest, ABodyWithAnyLengthPastItsEndChangesNothing)
{
    const std::string good = Body("01" + Frame(1, "00000005"), "01" + Frame(3, "0100000009"));
    // Each body stops short of a field it announces. The name claims 9 bytes but 2 follow, the
    // condition frame claims 9 with 4 present, and the action frame claims 0x0100, that is 256,
    // with 1 present. In the cut good body the condition frame is whole, yet the list must stay
    // empty, so nothing is kept from a body that fails later.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"name past the end", "01"
                              "0009"
                              "5454"},
        {"extend past the end", "01"
                                "0000"
                                "0005"
                                "0102"},
        {"no condition count", "01"
                               "0000"
                               "0000"},
        {"condition frame past the end", "01"
                                         "0000"
                                         "0000"
                                         "01"
                                         "01"
                                         "0009"
                                         "00000005"},
        {"action frame past the end", "01"
                                      "0000"
                                      "0000"
                                      "00"
                                      "01"
                                      "03"
                                      "0100"
                                      "01"},
        {"missing action count", "01"
                                 "0000"
                                 "0000"
                                 "00"},
        {"good body cut by one byte", good.substr(0, good.size() - 2)},
    };
    for (const auto& [name, hex] : cases) {
        SCOPED_TRACE(name);
        ZarniTrigger trigger(9, "2026-01-01 00:00:00");
        trigger.SetName("kept");
        XByteBuf in = Buffer(hex);
        EXPECT_EQ(ZARNI_ERR_MALFORMED, trigger.ReadFromXByte(in, kNow));
        EXPECT_EQ("kept", trigger.GetName());
        // Also shows that a new trigger starts disabled.
        EXPECT_FALSE(trigger.IsEnable());
        EXPECT_TRUE(trigger.GetConditionList().empty());
        EXPECT_TRUE(trigger.GetActionList().empty());
    }
}

TEST(ZarniTriggerTest, JsonElementsThatCannotStandAreDropped)
{
    // Clears earlier messages so the log checks below see only this test's.
    CapturedLog::Clear();
    const std::string long_mac(512, 'A');
    const std::string odd_mac(11, 'A');
    Json::Value json;
    // Of the conditions, only the linkage with MAC aabb survives, and its datapoint that has no
    // type is dropped. The others have an empty MAC or product id, an odd-length, non-hex or
    // 512-character MAC, no type, or the unknown type 99. Of the actions, an empty MAC, a category
    // action without a usable category_id and a type given as a string are dropped; a products
    // object or a non-array triggers value leaves an empty list instead.
    ASSERT_TRUE(JsonText::Parse(R"({"conditions":[
        {"type":4,"mac":"","product_id":"P"},
        {"type":4,"mac":"AABB","product_id":""},
        {"type":4,"mac":")" + odd_mac +
                                    R"(","product_id":"P"},
        {"type":4,"mac":"XYZW","product_id":"P"},
        {"type":4,"mac":")" + long_mac +
                                    R"(","product_id":"P"},
        {"type":4,"mac":"aabb","product_id":"P","datapoints":[{"index":1},{"index":2,"type":1,"value":true}]},
        {"delay":3},
        {"type":99}],
      "actions":[
        {"type":1,"mac":"","product_id":"P"},
        {"type":2},
        {"type":2,"category_id":null},
        {"type":2,"category_id":5,"products":{}},
        {"type":3,"triggers":"x"},
        {"type":"1"}]})",
                                json));
    ZarniTrigger trigger(1, "2026-01-01 00:00:00");
    // Dropping elements does not make ReadFromJson fail; two of the drops are checked in the log
    // below.
    ASSERT_EQ(0, trigger.ReadFromJson(json));
    ASSERT_EQ(1u, trigger.GetConditionList().size());
    Json::Value out;
    trigger.WriteToJson(out, true);
    // The MAC comes back in upper case.
    EXPECT_EQ("AABB", out["conditions"][0]["mac"].asString());
    EXPECT_EQ(1u, out["conditions"][0]["datapoints"].size());
    EXPECT_TRUE(
        CapturedLog::AnyContains("ZarniLinkageCondition::ReadDataPointFromJson json data have no index and type"));
    EXPECT_TRUE(CapturedLog::AnyContains("ZarniTrigger::AddConditionFromJson json has no type"));
    ASSERT_EQ(2u, trigger.GetActionList().size());
    EXPECT_EQ(R"({"category_id":5,"products":[],"type":2})", JsonText::Compact(out["actions"][0]));
    EXPECT_EQ(R"({"triggers":[],"type":3})", JsonText::Compact(out["actions"][1]));
}

TEST(ZarniTriggerTest, DelayCreateTimeIsStampedOnceAndKeptFromJson)
{
    Json::Value json;
    ASSERT_TRUE(
        JsonText::Parse(R"({"conditions":[{"type":1,"delay":4,"create":123},{"type":3,"from":1,"to":2}]})", json));
    ZarniTrigger trigger(1, "2026-01-01 00:00:00");
    trigger.ReadFromJson(json);
    Json::Value out;
    trigger.WriteToJson(out, false);
    // A JSON read has no current time: the delay keeps the create value it was given, 123, and the
    // delay range without one gets 0.
    EXPECT_EQ(123u, out["conditions"][0]["create"].asUInt());
    EXPECT_EQ(0u, out["conditions"][1]["create"].asUInt());
}

TEST(ZarniTriggerTest, ExtendDataUpToItsFieldTravelsInTheRecord)
{
    ZarniTrigger trigger(3, "2026-01-01 00:00:00");
    std::vector<unsigned char> extend(65535, 0x5A);
    // 65535 is the largest length the 16-bit extend field can state.
    trigger.SetExtendData(extend.data(), 65535);
    XByteBuf out;
    ASSERT_EQ(0, trigger.WriteToXBytes(out));
    // Four id bytes, the enable byte, name length 0 with no name, the extend length and its bytes,
    // then the two zero list counts.
    ASSERT_EQ(4 + 1 + 2 + 2 + 65535 + 1 + 1, out.BufferLen());
    // The reader starts past the four id bytes, because ReadFromXByte takes the body without the
    // id.
    XByteBuf in(out.BufferLen() - 4, out.BufferPtr() + 4, nullptr);
    in.Rewind();
    ZarniTrigger copy(3, "2026-01-01 00:00:00");
    ASSERT_EQ(0, copy.ReadFromXByte(in, kNow));
    EXPECT_EQ(extend, copy.GetExtendData());
}

} // namespace
