/*
 * Tests how ReadDeviceList and ReadDeviceSync treat the entries of a devices array. An entry with
 * a fault is left out and its reason is added to skipped, while the rest are kept in order with
 * their macs in upper case. A document whose devices member is missing or not an array is refused
 * whole: error is set and both outputs are untouched. Documents are built through
 * PTPMessageParser::ParseDocument, so a test fails early if its own text is not valid JSON.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PTPMessageParser.h"

namespace {

Json::Value Parse(const std::string& text)
{
    Json::Value document;
    std::string error;
    // A failure here is recorded with the parser's error, but the returned null value lets the
    // test continue to its own checks.
    EXPECT_TRUE(PTPMessageParser::ParseDocument(text.data(), text.size(), document, error)) << text << ": " << error;
    return document;
}

// One parameter row. name becomes the test name, sync picks ReadDeviceSync over ReadDeviceList,
// devices is the raw text placed inside the array, and kept lists the expected macs in upper case
// and input order.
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
    // Both readers share one signature, so a row chooses the reader at run time.
    const bool read = c.sync ? PTPMessageParser::ReadDeviceSync(document, devices, skipped, error)
                             : PTPMessageParser::ReadDeviceList(document, devices, skipped, error);
    ASSERT_TRUE(read) << error;
    std::vector<std::string> kept;
    for (const PTPDeviceRecord& device : devices) {
        kept.push_back(device.mac);
    }
    EXPECT_EQ(c.kept, kept);
    ASSERT_EQ(1u, skipped.size());
    // The fault need only be a substring of the skipped reason. Its path, such as devices[1],
    // counts positions in the array as sent, skipped entries included.
    EXPECT_NE(std::string::npos, skipped[0].find(c.fault)) << skipped[0];
}

const std::string kA = R"({"mac":"a1","product_id":"P"})";
// kA and kB are valid entries placed around the faulty one, so the tests can see both survive;
// kB's boolean state is read as 0.
const std::string kB = R"({"mac":"b2","product_id":"P","state":false})";

// A missing id is reported as product:MAC with the mac already upper-cased. A missing mac leaves
// P:, and a missing product leaves :X.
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

// When every entry is bad the read still succeeds. The output is replaced, so the one preset
// element is gone, and both faults are recorded.
TEST(DeviceEntriesTest, ListOfOnlyBadEntriesIsReadAsEmpty)
{
    std::vector<PTPDeviceRecord> devices(1);
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(PTPMessageParser::ReadDeviceList(Parse(R"({"devices":[1,{"mac":"a"}]})"), devices, skipped, error));
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(2u, skipped.size());
}

TEST(DeviceEntriesTest, DocumentWithoutAUsableListIsRefusedWhole)
{
    // The refused documents have no devices member, a string, or a single object where an array is
    // expected.
    for (const char* text : {R"({})", R"({"devices":"all"})", R"({"devices":{"mac":"a","product_id":"P"}})"}) {
        std::vector<PTPDeviceRecord> devices(1);
        devices[0].mac = "KEEP";
        std::vector<std::string> skipped{"earlier"};
        std::string error;
        EXPECT_FALSE(PTPMessageParser::ReadDeviceSync(Parse(text), devices, skipped, error)) << text;
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(1u, devices.size());
        EXPECT_EQ("KEEP", devices[0].mac);
        // A refused document appends nothing to skipped, so the earlier reason is still the only
        // one.
        EXPECT_EQ(std::vector<std::string>{"earlier"}, skipped);
    }
}

} // namespace
