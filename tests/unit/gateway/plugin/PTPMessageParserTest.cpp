/*
 * Checks PTPMessageParser from both sides. ParseDocument must accept only a single JSON object
 * within a size and nesting bound, and must leave its output alone otherwise. A table maps short
 * names to each Read function wrapped with scratch outputs, so one parameterised test can feed
 * hostile members to every reader and look for the fault in the error text. Other tests show what
 * accepted input becomes: macs in upper case, states from booleans or integers, datapoint values
 * kept with a text form, and the bounds of custom messages. The device-list tests at the end check
 * that one faulty entry costs only that device.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonText.h"
#include "PTPMessageParser.h"

namespace {

using Reader = std::function<bool(const Json::Value&, std::string&)>;

// A device list counts as refused here when it left an entry out.
bool NoneSkipped(const std::vector<std::string>& skipped, std::string& error)
{
    // A reader that left an entry out is counted as refused here, with the first skipped reason as
    // its error. This lets the list readers fit the same true-or-false check as the others.
    if (!skipped.empty()) {
        error = skipped.front();
    }
    return skipped.empty();
}

// Each reader into a scratch output; the tests of what is filled in follow
// below.
const std::map<std::string, Reader>& Readers()
{
    // The table is built once on first use and shared by every case. Each lambda owns fresh
    // outputs that are thrown away, since only the result and the error matter to the hostile
    // rows.
    static const std::map<std::string, Reader> readers = {
        {"keepalive", [](const Json::Value& d, std::string& e) { PTPKeepAlive o; return PTPMessageParser::ReadKeepAlive(d, o, e); }},
        {"devices", [](const Json::Value& d, std::string& e) { std::vector<PTPDeviceRecord> o; std::vector<std::string> s; return PTPMessageParser::ReadDeviceList(d, o, s, e) && NoneSkipped(s, e); }},
        {"new", [](const Json::Value& d, std::string& e) { PTPDeviceRecord o; return PTPMessageParser::ReadNewDevice(d, o, e); }},
        {"sync", [](const Json::Value& d, std::string& e) { std::vector<PTPDeviceRecord> o; std::vector<std::string> s; return PTPMessageParser::ReadDeviceSync(d, o, s, e) && NoneSkipped(s, e); }},
        {"statechange", [](const Json::Value& d, std::string& e) { PTPDeviceRecord o; return PTPMessageParser::ReadDeviceStateChange(d, o, e); }},
        {"left", [](const Json::Value& d, std::string& e) { std::string p, m; return PTPMessageParser::ReadDeviceLeft(d, p, m, e); }},
        {"offline", [](const Json::Value& d, std::string& e) { std::string m; return PTPMessageParser::ReadDeviceOffline(d, m, e); }},
        {"optresult", [](const Json::Value& d, std::string& e) { PTPOptResult o; return PTPMessageParser::ReadOptResult(d, o, e); }},
        {"fwcheck", [](const Json::Value& d, std::string& e) { PTPFirmwareCheck o; return PTPMessageParser::ReadFirmwareCheck(d, o, e); }},
        {"fwreport", [](const Json::Value& d, std::string& e) { PTPFirmwareReport o; return PTPMessageParser::ReadFirmwareReport(d, o, e); }},
        {"custom", [](const Json::Value& d, std::string& e) { PTPCustomMessage o; return PTPMessageParser::ReadCustomMessage(d, o, e); }},
        {"ptpo_optresult", [](const Json::Value& d, std::string& e) { PTPOOptResult o; return PTPMessageParser::ReadPTPOOptResult(d, o, e); }},
        {"optevent", [](const Json::Value& d, std::string& e) { PTPOptEvent o; return PTPMessageParser::ReadOptEvent(d, o, e); }},
    };
    return readers;
}

Json::Value Parse(const std::string& text)
{
    Json::Value document;
    std::string error;
    // A payload that is not valid JSON fails here on its own, so a broken row cannot pass on a
    // fault the reader never saw.
    EXPECT_TRUE(PTPMessageParser::ParseDocument(text.data(), text.size(), document, error)) << text << ": " << error;
    return document;
}

// Joins count copies with a comma between each and none before the first: Repeat(p, 3) is p,p,p,
// and a count of 0 gives an empty string.
std::string Repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "") + piece;
    }
    return text;
}

// reader must be a key of Readers(), and error is matched as a substring of the reader's error.
struct HostileCase {
    const char* reader;
    std::string payload;
    // The error line holds this.
    std::string error;
};

// Prints a row in failure messages, cutting the payload to 120 characters because some rows hold
// many kilobytes.
std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.reader << " " << c.payload.substr(0, 120); }

class HostileJsonTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileJsonTest, IsRefusedWithTheFirstFault)
{
    const HostileCase& c = GetParam();
    std::string error;
    // at() throws for an unknown reader name, so a misspelt row errors out rather than passing.
    EXPECT_FALSE(Readers().at(c.reader)(Parse(c.payload), error));
    // Each row breaks one member, and the test passes only when the error names that member's
    // fault.
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
}

// These are a minimal valid device and datapoint, repeated to push lists past their element
// limits.
const std::string kDevice = R"({"mac":"ab","product_id":"P"})";
const std::string kPoint = R"({"index":1,"value":1})";

// Limits shown by these rows: a mac over 64 bytes or holding a space is refused, as is a name over
// 255 bytes, more than 1024 devices, more than 256 datapoints, an index of -1 or 256, a custom
// type of 0 or 10 bytes and a body of 1024. An integer given as text, as a fraction or as 1e40 is
// refused, and a null value counts as missing. Faults inside a list carry a path such as
// devices[0]: datapoints[0]:.
INSTANTIATE_TEST_SUITE_P(
    Members, HostileJsonTest,
    ::testing::Values(
        HostileCase{"keepalive", R"({})", R"("interval" is missing)"},
        HostileCase{"keepalive", R"({"interval":"30"})", R"("interval" is not an integer)"},
        HostileCase{"keepalive", R"({"interval":30.5})", R"("interval" is not an integer)"},
        HostileCase{"keepalive", R"({"interval":1e40})", R"("interval" is not an integer)"},
        HostileCase{"keepalive", R"({"interval":30,"address":["a"]})", R"("address" is not a string)"},
        HostileCase{"devices", R"({"devices":{}})", R"("devices" is not an array)"},
        HostileCase{"devices", R"({"devices":[1]})", "element 0 is not an object"},
        HostileCase{"devices", R"({"devices":[)" + kDevice + R"(,{"mac":"b"}]})",
                    "PTPManager::OnRecvPTPDevices recv invalid device :B"},
        HostileCase{"devices", R"({"devices":[{"mac":7,"product_id":"P"}]})", R"(devices[0]: member "mac" is not a string)"},
        HostileCase{"devices", R"({"devices":[{"mac":")" + std::string(65, 'a') + R"(","product_id":"P"}]})",
                    R"("mac" is longer than 64 bytes)"},
        HostileCase{"devices", R"({"devices":[{"mac":"a b","product_id":"P"}]})", R"("mac" holds a character)"},
        HostileCase{"devices", R"({"devices":[{"mac":"a","product_id":"P","state":"on"}]})",
                    R"("state" is neither an integer nor a boolean)"},
        HostileCase{"devices", R"({"devices":[{"mac":"a","product_id":"P","name":")" + std::string(256, 'n') + R"("}]})",
                    R"("name" is longer than 255 bytes)"},
        HostileCase{"devices", R"({"devices":[{"mac":"a","product_id":"P","push":"yes"}]})", R"("push" is not a boolean)"},
        HostileCase{"devices", R"({"devices":[)" + Repeat(kDevice, 1025) + "]}", "has more than 1024 elements"},
        HostileCase{"new", R"({"product_id":"P"})", "PTPManager::OnRecvPTPDeviceNew recv invalid device P:"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":{}}]})", R"("datapoints" is not an array)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[{"value":1}]}]})",
                    R"(devices[0]: datapoints[0]: member "index" is missing)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[{"index":256,"value":1}]}]})",
                    R"("index" is out of range)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[{"index":-1,"value":1}]}]})",
                    R"("index" is out of range)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[{"index":1}]}]})",
                    R"("value" is missing)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[{"index":1,"value":null}]}]})",
                    R"("value" is missing)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[{"index":1,"value":[1]}]}]})",
                    R"("value" is an array)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[{"name":5,"value":1}]}]})",
                    R"("name" is not a string)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[{"index":1,"value":")" +
                                std::string(5461, 'v') + R"("}]}]})",
                    R"("value" is too long)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","datapoints":[)" + Repeat(kPoint, 257) + "]}]}",
                    "has more than 256 elements"},
        HostileCase{"sync", R"({"devices":[{"mac":"a","product_id":"P","time":7}]})", R"("time" is not a string)"},
        HostileCase{"sync", R"({"devices":[{"mac":"a"}]})", "PTPManager::OnRecvPTPDeviceSync recv invalid device :A"},
        HostileCase{"statechange", R"({"product_id":"P","state":1})", "recv invalid device P:"},
        HostileCase{"left", R"({"mac":"a"})", R"("product_id" is missing)"},
        HostileCase{"left", R"({"mac":"","product_id":"P"})", R"("mac" is empty)"},
        HostileCase{"offline", R"({})", R"("dev_id" is missing)"},
        HostileCase{"offline", R"({"dev_id":""})", R"("dev_id" is empty)"},
        HostileCase{"offline", R"({"dev_id":3})", R"("dev_id" is not a string)"},
        HostileCase{"optresult", R"({"msg_id":70000,"mac":"","opttype":1,"code":0})", R"("msg_id" is out of range)"},
        HostileCase{"optresult", R"({"msg_id":1,"mac":"","opttype":"1","code":0})", R"("opttype" is not an integer)"},
        HostileCase{"optresult", R"({"msg_id":1,"opttype":1,"code":0})", R"("mac" is missing)"},
        HostileCase{"fwcheck", R"({"msg_id":-1,"mac":"a","product_id":"P","type":1,"current_version":1,"identify":1})",
                    R"("msg_id" is out of range)"},
        HostileCase{"fwcheck", R"({"msg_id":1,"mac":"a","product_id":"P","type":1,"current_version":1})",
                    R"("identify" is missing)"},
        HostileCase{"fwcheck", R"({"msg_id":1,"mac":"","product_id":"P","type":1,"current_version":1,"identify":1})",
                    R"("mac" is empty)"},
        HostileCase{"fwreport", R"({"msg_id":1,"mac":"a","product_id":"P","mod":"x"})", R"("mod" is not an integer)"},
        HostileCase{"fwreport", R"({"msg_id":1,"mac":"a","product_id":"P","desc":5})", R"("desc" is not a string)"},
        HostileCase{"fwreport", R"({"mac":"a","product_id":"P"})", R"("msg_id" is missing)"},
        HostileCase{"custom", R"({"type":"","body":"x"})", "PTP Recv Custom Msg type len:0,too big!"},
        HostileCase{"custom", R"({"type":"abcdefghij","body":"x"})", "PTP Recv Custom Msg type len:10,too big!"},
        HostileCase{"custom", R"({"type":"text","body":")" + std::string(1024, 'b') + R"("})",
                    "PTP Recv Custom Msg body len:1024,too big!"},
        HostileCase{"custom", R"({"type":"text","body":5})", R"("body" is not a string)"},
        HostileCase{"custom", R"({"body":"x"})", R"("type" is missing)"},
        HostileCase{"ptpo_optresult", R"({"msg_id":true,"code":1})", R"("msg_id" is not a string)"},
        HostileCase{"ptpo_optresult", R"({"msg_id":"1"})", R"("code" is missing)"},
        HostileCase{"optevent", R"({"eventcode":"1"})", R"("eventcode" is not an integer)"},
        HostileCase{"optevent", R"({"eventcode":1,"param1":5})", R"("param1" is not a string)"}));

// label becomes the test name, and payload is raw text that need not be JSON.
struct DocumentCase {
    const char* label;
    std::string payload;
};

class BadDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(BadDocumentTest, IsRefused)
{
    // The output starts as 7, so the test can see that a refused document writes nothing to it.
    Json::Value document(7);
    std::string error;
    EXPECT_FALSE(PTPMessageParser::ParseDocument(GetParam().payload.data(), GetParam().payload.size(), document, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Json::Value(7), document);
}

// The refused inputs are non-JSON, a top level that is not an object, empty input, and data after
// the object. Also refused are a NUL inside the given length (18 bytes covers it and the {}
// after), nesting 100 deep at the top or inside an object, and a payload of 262155 bytes, which is
// over 256 KiB.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadDocumentTest,
    ::testing::Values(DocumentCase{"not_json", "interval=30"}, DocumentCase{"array", "[1,2]"},
                      DocumentCase{"string", "\"x\""}, DocumentCase{"empty", ""},
                      DocumentCase{"trailing", R"({"interval":30} {)"},
                      DocumentCase{"nul_inside", std::string("{\"interval\":30}\0{}", 18)},
                      DocumentCase{"deep", std::string(100, '[') + std::string(100, ']')},
                      DocumentCase{"deep_object", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"},
                      DocumentCase{"over_bound", "{\"body\":\"" + std::string(256 * 1024, 'b') + "\"}"}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) { return info.param.label; });

TEST(PTPMessageParserTest, DocumentWithTrailingNewlineWithinBoundParses)
{
    // The wrapper adds 12 bytes: 9 before the body, 2 after it and 1 newline. The payload is
    // therefore exactly 262144 bytes, showing that the bound itself is allowed and so is
    // whitespace after the object; over_bound above is 11 bytes past it.
    const std::string payload = "{\"body\":\"" + std::string(256 * 1024 - 12, 'b') + "\"}\n";
    ASSERT_EQ(256u * 1024u, payload.size());
    Json::Value document;
    std::string error;
    EXPECT_TRUE(PTPMessageParser::ParseDocument(payload.data(), payload.size(), document, error)) << error;
}

// The device list as the hub adapter sends it: states as booleans.
TEST(PTPMessageParserTest, DeviceListTakesBooleanAndMissingStates)
{
    // A state of true becomes 1, false becomes 0, a missing state becomes 1, and an integer is
    // kept as given. push stays empty unless the entry sends it.
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(PTPMessageParser::ReadDeviceList(
        Parse(R"({"devices":[{"mac":"00124b00aa","product_id":"P1","state":true},)"
              R"({"mac":"B","product_id":"P2","state":false,"name":"Hall","push":false},)"
              R"({"mac":"C","product_id":"P3"},{"mac":"D","product_id":"P4","state":3}]})"),
        devices, skipped, error))
        << error;
    ASSERT_EQ(4u, devices.size());
    // Macs are upper-cased, while product ids are kept as sent.
    EXPECT_EQ("00124B00AA", devices[0].mac);
    EXPECT_EQ("P1", devices[0].product_id);
    EXPECT_EQ(1, devices[0].state);
    EXPECT_FALSE(devices[0].push.has_value());
    EXPECT_EQ(0, devices[1].state);
    EXPECT_EQ("Hall", devices[1].name);
    EXPECT_EQ(false, devices[1].push);
    EXPECT_EQ(1, devices[2].state);
    EXPECT_EQ(3, devices[3].state);
}

TEST(PTPMessageParserTest, RefusedListLeavesTheOutputAlone)
{
    // Both preset entries survive a refused list unchanged, so the output is written only when the
    // list is read.
    std::vector<PTPDeviceRecord> devices(2);
    devices[0].mac = "KEEP";
    std::vector<std::string> skipped;
    std::string error;
    EXPECT_FALSE(PTPMessageParser::ReadDeviceList(
        Parse(R"({"devices":{"mac":"a","product_id":"P"}})"), devices, skipped, error));
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ("KEEP", devices[0].mac);
}

TEST(PTPMessageParserTest, SyncCarriesDatapointsByNameAndIndexWithTheirText)
{
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> skipped;
    std::string error;
    // Datapoints may name a field or give an index, and each keeps its JSON value along with a
    // text form.
    ASSERT_TRUE(PTPMessageParser::ReadDeviceSync(
        Parse(R"({"devices":[{"mac":"aa","product_id":"P","time":"2024-01-02 03:04:05","push":true,"state":1,)"
              R"("datapoints":[{"name":"PowerSwitch_2","value":true},{"index":3,"value":{"b":1,"a":[2]}},)"
              R"({"index":4,"value":21.5},{"index":5,"value":-7},{"index":6,"value":"txt"},)"
              R"({"name":"","index":7,"value":false}]},)"
              R"({"mac":"bb","product_id":"P","state":3}]})"),
        devices, skipped, error))
        << error;
    ASSERT_EQ(2u, devices.size());
    const PTPDeviceRecord& first = devices[0];
    EXPECT_EQ("2024-01-02 03:04:05", first.time);
    EXPECT_EQ(true, first.push);
    EXPECT_EQ(1, first.state);
    ASSERT_TRUE(first.has_datapoints);
    ASSERT_EQ(6u, first.datapoints.size());
    EXPECT_EQ("PowerSwitch_2", first.datapoints[0].name);
    EXPECT_EQ("true", first.datapoints[0].text);
    EXPECT_EQ(Json::Value(true), first.datapoints[0].value);
    EXPECT_EQ(3, first.datapoints[1].index);
    // An object value becomes compact JSON with sorted keys, while the string value at index 6
    // keeps no quotes.
    EXPECT_EQ(R"({"a":[2],"b":1})", first.datapoints[1].text);
    EXPECT_EQ("21.5", first.datapoints[2].text);
    EXPECT_EQ("-7", first.datapoints[3].text);
    EXPECT_EQ("txt", first.datapoints[4].text);
    // With an empty name, the index 7 is still read.
    EXPECT_EQ(7, first.datapoints[5].index);
    EXPECT_EQ("false", first.datapoints[5].text);

    // An entry with no datapoints member reports has_datapoints false, which differs from sending
    // an empty array, and its time stays empty.
    EXPECT_FALSE(devices[1].has_datapoints);
    EXPECT_EQ(3, devices[1].state);
    EXPECT_TRUE(devices[1].time.empty());
}

TEST(PTPMessageParserTest, SyncWithoutStateHasNone)
{
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> skipped;
    std::string error;
    // Unlike ReadDeviceList, which fills in 1, a sync entry without a state leaves state empty. An
    // empty datapoints array still sets has_datapoints.
    ASSERT_TRUE(PTPMessageParser::ReadDeviceSync(Parse(R"({"devices":[{"mac":"a","product_id":"P","datapoints":[]}]})"),
                                                 devices, skipped, error));
    EXPECT_FALSE(devices[0].state.has_value());
    EXPECT_TRUE(devices[0].has_datapoints);
    EXPECT_TRUE(devices[0].datapoints.empty());
}

// What the hub adapter sends when a switch is pressed at the hub.
TEST(PTPMessageParserTest, StateChangeIsOneSyncEntry)
{
    PTPDeviceRecord device;
    std::string error;
    // A state change is one object in the shape of a sync entry: the mac is upper-cased and the
    // state and datapoints are read the same way.
    ASSERT_TRUE(PTPMessageParser::ReadDeviceStateChange(
        Parse(R"({"mac":"a1","product_id":"P","state":1,"datapoints":[{"name":"PowerSwitch","value":false}]})"), device,
        error))
        << error;
    EXPECT_EQ("A1", device.mac);
    EXPECT_EQ(1, device.state);
    ASSERT_EQ(1u, device.datapoints.size());
    EXPECT_EQ("PowerSwitch", device.datapoints[0].name);
    EXPECT_EQ("false", device.datapoints[0].text);
}

TEST(PTPMessageParserTest, NewDeviceIsOnline)
{
    PTPDeviceRecord device;
    std::string error;
    // A new device is recorded as online with state 1 whatever state it sends, here 3.
    ASSERT_TRUE(PTPMessageParser::ReadNewDevice(Parse(R"({"mac":"a","product_id":"P","state":3})"), device, error));
    EXPECT_EQ(1, device.state);
}

TEST(PTPMessageParserTest, CustomMessageAtItsBounds)
{
    struct Case {
        std::string type;
        int code;
    };
    // Known types map to 0, 1 and 2, and any other type of up to 9 bytes maps to 3. Each body is
    // 1023 bytes, one under the length the hostile rows refuse.
    for (const Case& c : {Case{"text", 0}, Case{"json", 1}, Case{"base64", 2}, Case{"abcdefghi", 3}}) {
        PTPCustomMessage message;
        std::string error;
        const std::string body(1023, 'b');
        ASSERT_TRUE(PTPMessageParser::ReadCustomMessage(
            Parse(R"({"type":")" + c.type + R"(","body":")" + body + R"("})"), message, error))
            << error;
        EXPECT_EQ(c.code, message.type) << c.type;
        EXPECT_EQ(body, message.body);
    }
}

TEST(PTPMessageParserTest, FirmwareCheckAsTheAdapterSendsIt)
{
    PTPFirmwareCheck check;
    std::string error;
    // The mac is upper-cased, but the long product id is kept as sent.
    ASSERT_TRUE(PTPMessageParser::ReadFirmwareCheck(
        Parse(R"({"msg_id":15,"mac":"gw01","product_id":"1603bcc0b2ca03e91603bcc0b2cab201","type":1,)"
              R"("current_version":1051,"identify":120})"),
        check, error))
        << error;
    EXPECT_EQ(15, check.msg_id);
    EXPECT_EQ("GW01", check.mac);
    EXPECT_EQ(1, check.type);
    EXPECT_EQ(1051, check.current_version);
    EXPECT_EQ(120, check.identify);
}

TEST(PTPMessageParserTest, FirmwareReportKeepsTheDocument)
{
    PTPFirmwareReport report;
    std::string error;
    ASSERT_TRUE(PTPMessageParser::ReadFirmwareReport(
        Parse(R"({"msg_id":9,"mac":"ab","product_id":"P","type":1,"current_version":7,"start_date":"2024"})"), report,
        error))
        << error;
    EXPECT_EQ(9, report.msg_id);
    EXPECT_EQ("AB", report.mac);
    // The kept document is the normalised one, so its mac is upper-cased too.
    EXPECT_EQ("AB", report.document["mac"].asString());
    EXPECT_EQ(7, report.document["current_version"].asInt());
}

TEST(PTPMessageParserTest, PTPOResultsAndEvents)
{
    PTPOOptResult result;
    std::string error;
    // A numeric msg_id is turned into its decimal text, so both forms come out as strings.
    ASSERT_TRUE(PTPMessageParser::ReadPTPOOptResult(Parse(R"({"msg_id":15,"code":1})"), result, error));
    EXPECT_EQ("15", result.msg_id);
    ASSERT_TRUE(PTPMessageParser::ReadPTPOOptResult(Parse(R"({"msg_id":"a7","code":0})"), result, error));
    EXPECT_EQ("a7", result.msg_id);
    EXPECT_EQ(0, result.code);

    // result and event are reused, and each read writes the members checked after it. param1 stays
    // empty when the member is absent.
    PTPOptEvent event;
    ASSERT_TRUE(PTPMessageParser::ReadOptEvent(Parse(R"({"eventcode":2})"), event, error));
    EXPECT_EQ(2, event.event_code);
    EXPECT_FALSE(event.param1.has_value());
    ASSERT_TRUE(PTPMessageParser::ReadOptEvent(Parse(R"({"eventcode":4,"param1":"x"})"), event, error));
    EXPECT_EQ("x", event.param1.value());
}

TEST(PTPMessageParserTest, OffLineNamesTheDeviceInUpperCase)
{
    std::string mac;
    std::string error;
    // dev_id carries the mac and is upper-cased like the others.
    ASSERT_TRUE(PTPMessageParser::ReadDeviceOffline(Parse(R"({"dev_id":"00124b001c"})"), mac, error));
    EXPECT_EQ("00124B001C", mac);
}

// Row for the entry-skipping tests. sync picks the reader, devices is the text inside the array,
// and kept holds the expected macs in order and in upper case.
struct EntriesCase {
    const char* name;
    bool sync;
    std::string devices;
    std::vector<std::string> kept;
    // The fault of the one entry left out.
    std::string fault;
};

class DeviceEntriesTest : public ::testing::TestWithParam<EntriesCase> {};

// A plug-in written apart from this gateway may send one entry it does not
// like; the other devices of the list are still its devices.
TEST_P(DeviceEntriesTest, OneBadEntryCostsThatDeviceOnly)
{
    const EntriesCase& c = GetParam();
    const Json::Value document = Parse(R"({"devices":[)" + c.devices + "]}");
    std::vector<PTPDeviceRecord> devices;
    std::vector<std::string> skipped;
    std::string error;
    // Both readers share one signature, so the row's flag alone decides which is run.
    const bool read = c.sync ? PTPMessageParser::ReadDeviceSync(document, devices, skipped, error)
                             : PTPMessageParser::ReadDeviceList(document, devices, skipped, error);
    ASSERT_TRUE(read) << error;
    std::vector<std::string> kept;
    for (const PTPDeviceRecord& device : devices) {
        kept.push_back(device.mac);
    }
    EXPECT_EQ(c.kept, kept);
    ASSERT_EQ(1u, skipped.size());
    // The reason's path counts positions in the array as sent, skipped entries included.
    EXPECT_NE(std::string::npos, skipped[0].find(c.fault)) << skipped[0];
}

const std::string kA = R"({"mac":"a1","product_id":"P"})";
// kA and kB are valid entries placed around the faulty one, so the tests can see both survive.
const std::string kB = R"({"mac":"b2","product_id":"P","state":false})";

// A missing id is reported as product:MAC with the mac already upper-cased. A missing mac
// therefore ends in P:, and a missing product starts with :X.
INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceEntriesTest,
    ::testing::Values(
        EntriesCase{"ListProductAsNumber", false, kA + R"(,{"mac":"x","product_id":7},)" + kB, {"A1", "B2"},
                    R"(devices[1]: member "product_id" is not a string)"},
        EntriesCase{"ListNoObject", false, kA + R"(,"x",)" + kB, {"A1", "B2"},
                    R"(member "devices" element 1 is not an object)"},
        EntriesCase{"ListNoMac", false, R"({"product_id":"P"},)" + kA, {"A1"},
                    "PTPManager::OnRecvPTPDevices recv invalid device P:"},
        EntriesCase{"ListStateAsText", false, kA + R"(,{"mac":"x","product_id":"P","state":"on"})", {"A1"},
                    R"(devices[1]: member "state" is neither an integer nor a boolean)"},
        EntriesCase{"SyncDatapointBeyondTheWire", true,
                    R"({"mac":"x","product_id":"P","datapoints":[{"index":1,"value":true},{"index":300,"value":1}]},)" + kA,
                    {"A1"}, R"(devices[0]: datapoints[1]: member "index" is out of range)"},
        EntriesCase{"SyncStateAsText", true, kA + R"(,{"mac":"x","product_id":"P","state":"online"},)" + kB,
                    {"A1", "B2"}, R"(devices[1]: member "state" is neither an integer nor a boolean)"},
        EntriesCase{"SyncNoProduct", true, R"({"mac":"x"},)" + kB, {"B2"},
                    "PTPManager::OnRecvPTPDeviceSync recv invalid device :X"}),
    [](const ::testing::TestParamInfo<EntriesCase>& info) { return info.param.name; });

TEST(DeviceEntriesTest, ListOfOnlyBadEntriesIsReadAsEmpty)
{
    std::vector<PTPDeviceRecord> devices(1);
    std::vector<std::string> skipped;
    std::string error;
    // Every entry here is bad, yet the read succeeds with an empty list: the preset element is
    // replaced and both faults land in skipped.
    ASSERT_TRUE(PTPMessageParser::ReadDeviceList(Parse(R"({"devices":[1,{"mac":"a"}]})"), devices, skipped, error));
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(2u, skipped.size());
}

TEST(DeviceEntriesTest, DocumentWithoutAUsableListIsRefusedWhole)
{
    // No devices member, a string, and a lone object each refuse the whole document.
    for (const char* text : {R"({})", R"({"devices":"all"})", R"({"devices":{"mac":"a","product_id":"P"}})"}) {
        std::vector<PTPDeviceRecord> devices(1);
        devices[0].mac = "KEEP";
        std::vector<std::string> skipped{"earlier"};
        std::string error;
        EXPECT_FALSE(PTPMessageParser::ReadDeviceSync(Parse(text), devices, skipped, error)) << text;
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(1u, devices.size());
        EXPECT_EQ("KEEP", devices[0].mac);
        // Nothing is appended to skipped, and the device list is kept as it was.
        EXPECT_EQ(std::vector<std::string>{"earlier"}, skipped);
    }
}

} // namespace
