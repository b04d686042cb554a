// Feeds the adapter core the messages the gateway's plug-in manager sends it
// on the local broker (device sets, the device list request, search and its
// end, deletions, operation calls, the gateway's own custom messages and
// events, topics the adapter does not know), between stretches of the hub's
// byte stream that give it devices to set and delete. What the core hands on
// must be sound, as for the hub's messages, and a value of the wrong type
// must never throw out of a handler. Firmware answers stay out: a good one
// starts a download. The input is records split by 0x1E: a record that
// begins with 'H' is hub stream, any other's first byte picks the topic and
// the rest is the payload.
// fuzz-include: adapter/src/core adapter/src/devices adapter/src/gateway adapter/src/hub
// fuzz-include: adapter/src/lib/hub adapter/src/lib/mqtt adapter/src/lib/util adapter/src/process
// fuzz-libs: tarvomelora_core -lACE -lpaho-mqtt3as -lcrypto -ljsoncpp -I/usr/include/jsoncpp

#include <cstdint>
#include <string>
#include <vector>

#include "CheckedAdapter.h"
#include "FrameSplitter.h"

namespace {

using checked_adapter::CheckedAdapter;

const char kRecordSeparator = '\x1e';
const char kHubRecord = 'H';

// What the adapter may publish while it handles both kinds of input.
const std::set<std::string> kGatewayTopics = {"/device/new",       "/device/sync",   "/device/left",
                                              "/deviceoffline",    "/devicestatechange", "/devices",
                                              "/firmware/check"};

const std::vector<std::string> kTopics = {
    "$zarni/ptp/gw01/devices_public", "$zarni/ptp/gw01/device/set",     "$zarni/ptp/gw01/device/delete",
    "$zarni/ptp/gw01/device/search",  "$zarni/ptp/gw01/device/stopsearch", "$zarni/ptpo/gw01/optcall",
    "$zarni/ptp/gw01/cg_custom_msg",  "$zarni/ptp/gw01/switch",         "$zarni/ptp/gw01/gwevent",
    "$zarni/ptp/gw01/device",         "$zarni/ptp/gw01",                "$zarni/ptp/gw01/unknown/x/y",
};

std::vector<std::string> Records(const uint8_t* data, size_t size)
{
    std::vector<std::string> records(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == static_cast<uint8_t>(kRecordSeparator)) {
            records.emplace_back();
        } else {
            records.back().push_back(static_cast<char>(data[i]));
        }
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checked_adapter::CheckingLog::Install();
    AdapterOptions options;
    // Nothing the core may write lands anywhere.
    options.root = "/dev/null";
    CheckedAdapter adapter(options, kGatewayTopics);
    adapter.onClientStatusChanged(WORKING);
    FrameSplitter splitter;
    for (const std::string& record : Records(data, size)) {
        if (record.empty()) {
            continue;
        }
        if (record[0] == kHubRecord) {
            const FrameSplitter::Result result = splitter.feed(record.data() + 1, record.size() - 1);
            for (const std::string& frame : result.frames) {
                adapter.DeliverHubFrame(frame);
            }
            continue;
        }
        const std::string& topic = kTopics[static_cast<uint8_t>(record[0]) % kTopics.size()];
        adapter.handleCloudMsg(record.substr(1), topic);
    }
    return 0;
}
