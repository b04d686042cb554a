// Feeds untrusted app requests of categories and triggers, several in a row,
// to the automation over a store in memory. Every answer echoes its request's
// head and fits one frame; after every request the store holds exactly the
// categories and triggers that memory holds. The input is a list of requests:
// a type selector byte, a 16-bit length, that many bytes of body (head
// included).
// fuzz-libs: gw_automation gw_subdevice gw_broker gw_cloud gw_product gw_storage common
// fuzz-libs: -lpaho-mqtt3as -lcurl -lssl -lcrypto -lsqlite3 -ljsoncpp -linih -I/usr/include/jsoncpp

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DatabaseSchema.h"
#include "IAutomationHost.h"
#include "ModuleDatabase.h"
#include "QuietLog.h"
#include "SqlStatement.h"
#include "XByteBuf.h"
#include "XDeviceDataPoint.h"
#include "ZarniAutomation.h"
#include "ZarniResult.h"

namespace {

const int kTypes[] = {53, 55, 57, 59, 63, 65, 67, 69, 83, 85, 87, 89, 91, 93, 95, 97};

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// Two devices, every category their member; datapoint sets go nowhere.
class Host : public IAutomationHost {
public:
    int ExecuteDeviceDataPoints(const std::string&, const std::string&, const XDeviceDataPoint&) override { return 0; }
    int ExecuteCategoryProductDataPoints(unsigned, const std::map<std::string, XDeviceDataPoint>&) override
    {
        return 0;
    }
    bool HasSubDevice(const std::string& product_id, const std::string&) override { return product_id == "P"; }
    std::vector<DeviceId> ListSubDevices() override { return {{"0A", "P"}, {"0B", "P"}}; }
    bool DescribeEventDevice(void*, void*, EventDevice&, XDeviceDataPoint&) override { return false; }
};

int Rows(ModuleDatabase& store, const char* sql)
{
    SqlStatement count(store.GetDB(), sql);
    Check(count.Step() == SQLITE_ROW);
    return count.ColumnInt(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (QuietLog::Install(), true);
    (void)installed;
    ModuleDatabase store;
    Check(store.OpenModuleDatabase(":memory:") == 0);
    for (const DatabaseSchema::Statement& statement : DatabaseSchema::CreateStatements(DatabaseSchema::kModule)) {
        std::string error;
        Check(BasicDatabase::ExecPlain(store.GetDB(), statement.sql, error));
    }
    Host host;
    ZarniAutomation automation(&store, &host, AutomationClock([] { return int64_t{1800000000}; }));
    size_t at = 0;
    while (at + 3 <= size) {
        const int type = kTypes[data[at] % (sizeof(kTypes) / sizeof(kTypes[0]))];
        size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        XByteBuf answer;
        int answer_type = 0;
        Check(automation.HandleModuleRequest(type, data + at, static_cast<int>(length), answer, answer_type));
        Check(answer_type == type + 1);
        Check(answer.BufferLen() >= 7 && answer.BufferLen() + 4 <= 32768);
        if (length >= 6) {
            Check(memcmp(answer.BufferPtr(), data + at, 6) == 0);
        }
        at += length;
        std::lock_guard<std::mutex> guard(automation.Lock());
        Check(Rows(store, "SELECT COUNT(*) FROM TRIGGER;") == automation.Triggers().GetTriggerCount());
        Check(Rows(store, "SELECT COUNT(*) FROM CATEGORY;") ==
              static_cast<int>(automation.Categories().GetCategoryCount()));
    }
    return 0;
}
