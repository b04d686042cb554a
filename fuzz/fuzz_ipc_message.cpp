// Feeds untrusted messages from the local broker to the plug-in manager the
// way the shared IPC connection hands them over (topic as a C string, the
// payload terminated beyond its length), a few in a row so that keep-alives
// fill the plug-in table that later messages meet. What reaches the core
// must come from a plug-in id that may appear in a topic, and a plug-in
// that falls silent must leave the table. The input is
// records of topic, newline, payload, each ended by a NUL byte.
// fuzz-libs: gw_plugin gw_broker gw_cloud gw_product gw_storage common
// fuzz-libs: -lpaho-mqtt3as -lcurl -lssl -lcrypto -lsqlite3 -ljsoncpp -linih -I/usr/include/jsoncpp

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IPTPClientNotifyCallback.h"
#include "IPTPOAppNotifyCallback.h"
#include "PTPManager.h"
#include "PTPTopic.h"
#include "QuietLog.h"

namespace {

constexpr int kMaxMessages = 8;

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

void CheckId(const std::string& ptp_id) { Check(PTPTopic::IsValidId(ptp_id)); }

class CheckingCore : public IPTPClientNotifyCallback, public IPTPOAppNotifyCallback {
public:
    void OnPTPNotifyDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>&) override { CheckId(ptp_id); }
    void OnPTPNotifyDeviceNew(const std::string& ptp_id, const PTPDeviceRecord& device) override
    {
        CheckId(ptp_id);
        Check(device.state == 1);
    }
    void OnPTPNotifyDeviceSync(const std::string& ptp_id, const std::vector<PTPDeviceRecord>&) override
    {
        CheckId(ptp_id);
    }
    void OnPTPNotifyDeviceLeft(const std::string& ptp_id, const std::string&, const std::string&) override
    {
        CheckId(ptp_id);
    }
    void OnPTPNotifyDeviceOffline(const std::string& ptp_id, const std::string&) override { CheckId(ptp_id); }
    void OnPTPNotifyDeviceOptResult(const std::string& ptp_id, const PTPOptResult&) override { CheckId(ptp_id); }
    void OnPTPNotifyFirmwareCheck(const std::string& ptp_id, const PTPFirmwareCheck&) override { CheckId(ptp_id); }
    void OnPTPNotifyFirmwareReport(const std::string& ptp_id, const PTPFirmwareReport&) override { CheckId(ptp_id); }
    void OnPTPNotifyCustomMsg(const std::string& ptp_id, const PTPCustomMessage&) override { CheckId(ptp_id); }
    void OnPTPNotifyOptEvent(int event_code, const std::string*) override
    {
        Check(event_code >= 0 && event_code <= PTPManager::kLastOptEvent);
    }
    void OnPTPNotifyPluginRemoved(const std::string& ptp_id) override { CheckId(ptp_id); }
    void OnPTPRequestServerTime() override {}
    PTPGatewayStatus GetPTPGatewayStatus() override { return {true, "A1B2C3D4E5F6"}; }

    void OnPTPONotifyRemove(const std::string&, const std::string& ptp_id) override { CheckId(ptp_id); }
    void OnPTPONotifyOptResult(const std::string&, const std::string& ptp_id, const std::string&, int) override
    {
        CheckId(ptp_id);
    }
};

void Deliver(PTPManager& manager, const uint8_t* record, size_t size)
{
    const uint8_t* newline = static_cast<const uint8_t*>(memchr(record, '\n', size));
    if (!newline) {
        return;
    }
    std::string topic(reinterpret_cast<const char*>(record), static_cast<size_t>(newline - record));
    const std::string payload(reinterpret_cast<const char*>(newline + 1), static_cast<size_t>(record + size - newline - 1));
    manager.OnIPCRecvMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietLog::Install();
    CheckingCore core;
    int64_t now = 1000;
    PTPManager manager;
    manager.SetClock([&now] { return now; });
    manager.SetPTPClientNotifyCallback(&core);
    manager.SetPTPOAppNotifyCallback(&core);
    const uint8_t* end = data + size;
    for (int i = 0; i < kMaxMessages && data < end; ++i) {
        const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, '\0', static_cast<size_t>(end - data)));
        const uint8_t* record_end = nul ? nul : end;
        Deliver(manager, data, static_cast<size_t>(record_end - data));
        data = nul ? nul + 1 : end;
        manager.RunKeepAliveCheck();
    }
    // Checked on time until every plug-in has missed its keep-alives.
    const int64_t silent_until = now + 5 * PTPClientTable::kMaxInterval / 2 + PTPClientTable::kMaxCheckGap;
    while (now < silent_until) {
        now += PTPClientTable::kMaxCheckGap;
        manager.RunKeepAliveCheck();
    }
    Check(manager.GetPTPClients().empty());
    return 0;
}
