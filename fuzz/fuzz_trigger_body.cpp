// Feeds untrusted trigger bodies, as apps send them in an add or an update,
// to a trigger that has content already. A body is read whole or not at all:
// a refusal leaves the trigger's record as it was. What is read writes a
// record that reads back to itself, and a JSON form that reads back into a
// trigger without fault.
// fuzz-libs: gw_automation gw_subdevice gw_broker gw_cloud gw_product gw_storage common
// fuzz-libs: -lpaho-mqtt3as -lcurl -lssl -lcrypto -lsqlite3 -ljsoncpp -linih -I/usr/include/jsoncpp

#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuietLog.h"
#include "XByteBuf.h"
#include "ZarniResult.h"
#include "ZarniTrigger.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

std::string Record(const ZarniTrigger& trigger)
{
    XByteBuf out;
    Check(trigger.WriteToXBytes(out) == 0);
    return std::string(reinterpret_cast<const char*>(out.BufferPtr()), static_cast<size_t>(out.BufferLen()));
}

// The record's body (without the id) read into a fresh trigger.
std::string Reread(const std::string& record)
{
    ZarniTrigger copy(1, "2026-01-01 00:00:00");
    XByteBuf in(static_cast<int>(record.size() - 4), record.data() + 4, nullptr);
    in.Rewind();
    Check(copy.ReadFromXByte(in, 1) == 0);
    return Record(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (QuietLog::Install(), true);
    (void)installed;
    ZarniTrigger trigger(1, "2026-01-01 00:00:00");
    trigger.SetName("before");
    const unsigned char extend[] = {1, 2, 3};
    trigger.SetExtendData(extend, 3);
    trigger.AddAction(ZarniTrigger::CreateAction(E_ACTION_LINKAGE));
    const std::string before = Record(trigger);

    XByteBuf in(static_cast<int>(size), data, nullptr);
    in.Rewind();
    const int rc = trigger.ReadFromXByte(in, 1);
    if (rc != 0) {
        Check(rc == ZARNI_ERR_MALFORMED);
        Check(Record(trigger) == before);
        return 0;
    }
    Check(trigger.GetConditionList().size() <= ZarniTrigger::kMaxConditions);
    Check(trigger.GetActionList().size() <= ZarniTrigger::kMaxActions);
    const std::string once = Reread(Record(trigger));
    Check(Reread(once) == once);

    Json::Value json;
    trigger.WriteToJson(json, true);
    ZarniTrigger from_json(1, "2026-01-01 00:00:00");
    Check(from_json.ReadFromJson(json) == 0);
    Record(from_json);
    return 0;
}
