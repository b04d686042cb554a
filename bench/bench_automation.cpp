// The automation with 1,000 stored triggers: loading them, building the list
// for the trigger engine, a filtered list request, a trigger delete and a
// device departure that edits every trigger naming the device. Baseline in
// the same run: reading the same rows from the store without building
// triggers. Prints its figures as JSON.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "AutomationPayloadType.h"
#include "DatabaseSchema.h"
#include "IAutomationHost.h"
#include "ModuleDatabase.h"
#include "TempDir.h"
#include "XByteBuf.h"
#include "XDeviceDataPoint.h"
#include "ZarniAutomation.h"

namespace {

// Rows get ids 100 to 1099 and names t0 to t999.
constexpr int kTriggers = 1000;
constexpr int kRounds = 5;

class Host : public IAutomationHost {
public:
    int ExecuteDeviceDataPoints(const std::string&, const std::string&, const XDeviceDataPoint&) override { return 0; }
    int ExecuteCategoryProductDataPoints(unsigned, const std::map<std::string, XDeviceDataPoint>&) override
    {
        return 0;
    }
    bool HasSubDevice(const std::string&, const std::string&) override { return true; }
    std::vector<DeviceId> ListSubDevices() override { return {}; }
    bool DescribeEventDevice(void*, void*, EventDevice&, XDeviceDataPoint&) override { return false; }
};

double Ms(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Runs work kRounds times and returns the fastest run in milliseconds. The round index lets each
// run act on a different trigger or device. The start value 1e12 is replaced by any real timing.
template <typename Work> double Best(Work work)
{
    double best = 1e12;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work(round);
        best = std::min(best, Ms(std::chrono::steady_clock::now() - start));
    }
    return best;
}

// Trigger i: a linkage condition on device i % 10 and a set of device
// (i + 1) % 10, under name "t<i>".
std::string Settings(int i)
{
    // Example: i = 503 gives a condition on MAC 000000000003, an action on MAC 000000000004, name
    // t503 and trigger_id 603. For i = 9 the action wraps round to device 0.
    char text[512];
    snprintf(text, sizeof(text),
             R"({"actions":[{"datapoints":[{"index":1,"type":2,"value":1}],"mac":"%012X","product_id":"P","type":1}],)"
             R"("conditions":[{"compare_method":0,"datapoints":[{"index":1,"type":2,"value":1}],"mac":"%012X",)"
             R"("product_id":"P","type":4}],"enable":true,"name":"t%d","trigger_id":%d})",
             (i + 1) % 10, i % 10, i, 100 + i);
    return text;
}

// A request body: four fixed header fields written in order, then the query string via WriteUTF.
XByteBuf Request(const std::string& query)
{
    XByteBuf body;
    body.WriteUInt32(1);
    body.WriteInt16(1);
    body.WriteByte(255);
    body.WriteInt16(2);
    body.WriteUTF(query);
    return body;
}

} // namespace

int main()
{
    TempDir dir;
    DatabaseSchema::CreateTables(DatabaseSchema::kModule, dir.path());
    ModuleDatabase store;
    store.OpenModuleDatabase(dir.File("module.db"));
    std::vector<ModuleDatabase::TriggerRow> rows;
    for (int i = 0; i < kTriggers; ++i) {
        ModuleDatabase::TriggerRow row;
        row.id = static_cast<uint32_t>(100 + i);
        row.enable = true;
        row.name = "t" + std::to_string(i);
        row.settings = Settings(i);
        row.create_date = "2026-01-01 00:00:00";
        rows.push_back(row);
    }
    store.InsertTriggersToDatabase(rows);
    Host host;
    ZarniAutomation automation(&store, &host);

    // Each round reads the rows into a fresh vector, so the gap between this and load is the cost
    // of building triggers from the rows.
    const double rows_read = Best([&](int) {
        std::vector<ModuleDatabase::TriggerRow> read;
        store.LoadTriggersFromDatabase(read);
    });
    // Each round reloads the same 1,000 rows into the same automation.
    const double load = Best([&](int) { automation.Triggers().LoadTriggersFromDatabase(); });
    automation.Triggers().Start();
    const double list = Best([&](int) {
        automation.Triggers().IPCPublishTriggerList();
        // Each round's time runs until WaitIdle returns, so it counts the engine's work on the
        // publish and not only the call that queues it.
        automation.Triggers().WaitIdle();
    });
    // Built once and reused in every round, so the rounds time only the handling.
    XByteBuf filtered = Request(R"({"par":{"tnm":["t500","t900"]},"not":{"cotp":[7]}})");
    const double query = Best([&](int) {
        XByteBuf answer;
        int type = 0;
        automation.HandleModuleRequest(E_GW_PAYLOAD_TRIGGER_GET, filtered.BufferPtr(), filtered.BufferLen(), answer,
                                       type);
    });
    const double remove = Best([&](int round) {
        XByteBuf body;
        body.WriteUInt32(1);
        body.WriteInt16(1);
        // Round r deletes trigger 100 + r, so each of the five rounds removes a different stored
        // trigger (ids 100 to 104).
        body.WriteUInt32(static_cast<uint32_t>(100 + round));
        XByteBuf answer;
        int type = 0;
        automation.HandleModuleRequest(E_GW_PAYLOAD_TRIGGER_DEL, body.BufferPtr(), body.BufferLen(), answer, type);
    });
    // Each departure edits the hundred triggers that name the device twice.
    const double departure = Best([&](int round) {
        char mac[16];
        // Round r gives MAC 00000000000r, the device that triggers with i % 10 == r name in their
        // condition.
        snprintf(mac, sizeof(mac), "%012X", round);
        automation.OnDeviceLeaving("P", mac);
    });
    // Stopped before printing, so the engine has finished all work from the timed rounds.
    automation.Stop();
    printf("{\"bench\": \"automation_store\", \"triggers\": %d, \"best_of\": %d,\n"
           " \"baseline_rows_read_ms\": %.2f, \"load_ms\": %.2f, \"list_publish_ms\": %.2f,\n"
           " \"filtered_list_ms\": %.3f, \"delete_ms\": %.2f, \"departure_ms\": %.2f}\n",
           kTriggers, kRounds, rows_read, load, list, query, remove, departure);
    return 0;
}
