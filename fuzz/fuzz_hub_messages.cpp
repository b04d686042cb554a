// Feeds the hub's byte stream to the adapter core, with the hub link working
// and nothing connected: the frame splitter, the reading of each frame the way
// the hub link reads it, and every hub answer and push the core handles (the
// bound list, full syncs, new devices, joins, status events, online pushes,
// deletions, rooms). What the core hands on must be sound: messages to the
// gateway are objects on the plug-in's topics naming devices by their sn, and
// requests to the hub name an opcode, a node and a requester. A value of the
// wrong type must never throw out of a handler. The input is the stream.
// fuzz-include: adapter/src/core adapter/src/devices adapter/src/gateway adapter/src/hub
// fuzz-include: adapter/src/lib/hub adapter/src/lib/mqtt adapter/src/lib/util adapter/src/process
// fuzz-libs: tarvomelora_core -lACE -lpaho-mqtt3as -lcrypto -ljsoncpp -I/usr/include/jsoncpp

#include <cstdint>

#include "CheckedAdapter.h"
#include "FrameSplitter.h"

namespace {

using checked_adapter::CheckedAdapter;

const std::set<std::string> kGatewayTopics = {"/device/new",    "/device/sync",        "/device/left",
                                              "/deviceoffline", "/devicestatechange", "/devices"};

const std::set<std::string> kHubOpcodes = {"SWITCH",          "SETUP_NODE",        "SET_CENTRAL_AC_INDOOR_UNIT",
                                           "SET_CENTRAL_AC_GW", "DEL_DEVICE",       "DEL_CENTRAL_AC_GW"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checked_adapter::CheckingLog::Install();
    AdapterOptions options;
    // Nothing the core may write lands anywhere.
    options.root = "/dev/null";
    CheckedAdapter adapter(options, kGatewayTopics, kHubOpcodes);
    adapter.onClientStatusChanged(WORKING);
    FrameSplitter splitter;
    FrameSplitter::Result result = splitter.feed(reinterpret_cast<const char*>(data), size);
    for (const std::string& frame : result.frames) {
        adapter.DeliverHubFrame(frame);
    }
    return 0;
}
