#include "FakeGatewayCore.h"

#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"

FakeGatewayCore::FakeGatewayCore() : ZarniBaseDevice(E_DEVICE_TYPE_GATEWAY) {}

// Closes the cloud client here, in the destructor body, which runs before the recorded vectors,
// mutex_ and changed_ are destroyed.
FakeGatewayCore::~FakeGatewayCore() { CloseCloudClient(); }

void FakeGatewayCore::Init(const std::string& product_id, const std::string& product_key, const std::string& mac_hex,
                           const std::string& certification_id, const std::string& certification_key)
{
    // The certification id and key pass straight through; callers that give only three arguments
    // get the header's empty-string defaults.
    InitDevice(product_id, product_key, mac_hex, "", 3, certification_id, certification_key);
    // Registers only when InitDevice produced a client; without this registration no OnInterface
    // callback reaches the core, and every WaitFor on those records times out.
    if (GetDeviceClient()) {
        GetDeviceClient()->SetZarniDeviceCallback(this);
    }
}

void FakeGatewayCore::OnCloudStateCallback(int state, const char* cause)
{
    // Each state is appended before the base class handles it, so states keeps every state in
    // arrival order, duplicates included; the reconnect test counts two ONLINE entries.
    Record([&] { states.push_back(state); });
    ZarniBaseDevice::OnCloudStateCallback(state, cause);
}

void FakeGatewayCore::OnMQTTServerConnect()
{
    // A positive id exists only after SetDeviceConnectInfo has run. On a first start the id is 0,
    // so the core activates and connects later from OnInterfaceDeviceActivation. After a reconnect
    // the id is already positive, so it connects directly.
    if (GetDeviceID() > 0) {
        DeviceConnectCM();
    } else {
        DeviceActivation();
    }
}

int FakeGatewayCore::OnDeviceTicketEvent(int event, void* p, void*)
{
    // Only a new-ticket event issues a ticket and records its number; every other event goes to
    // VerifyAndUseTicket and is not recorded. Both paths return 0.
    auto* record = static_cast<ZarniCore_DeviceTicket*>(p);
    if (event == E_DEVICE_TICKET_NEW) {
        uint32_t ticket = IssueTicket(*record);
        Record([&] { issuedTickets.push_back(ticket); });
        return 0;
    }
    VerifyAndUseTicket(*record);
    return 0;
}

int FakeGatewayCore::OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result)
{
    // The raw MAC is turned into hex so EqualToMac can compare it with the gateway's own. A null
    // key pointer becomes an empty string rather than being read.
    std::string mac = ZarniCore_Utils::GetMacHex(result->mac, result->macLength);
    std::string key = result->key ? std::string(result->key, result->keyLength) : std::string();
    // Only a successful result for this gateway's own MAC stores the id and key and connects.
    // Results for other MACs, such as a sub-device's, are only recorded.
    if (result->result == 0 && EqualToMac(mac)) {
        SetDeviceConnectInfo(result->deviceId, key);
        DeviceConnectCM();
    }
    // Recorded last, so that a test seeing the record sees its effect.
    Record([&] { activations.push_back(Activation{result->result, mac, result->deviceId, key}); });
    return 0;
}

int FakeGatewayCore::OnInterfaceDeviceOnline(int result, int device_id)
{
    Record([&] { onlines.push_back(Online{result, device_id}); });
    return 0;
}

// Offline results are neither recorded nor acted on.
int FakeGatewayCore::OnInterfaceDeviceOffline(int, int) { return 0; }

int FakeGatewayCore::OnInterfaceDeviceDataPointSet(int device_id, const unsigned char* payload, int length)
{
    // The result is read inside Record, under the lock, so the recorded set and the answer come
    // from the same moment even if a test thread changes setResult.
    int result = 0;
    Record([&] {
        // The payload is copied into the record, so length must match what payload points to.
        sets.push_back(Set{device_id, std::vector<unsigned char>(payload, payload + length)});
        result = setResult;
    });
    return result;
}

// The data-point overload is ignored and is not recorded.
int FakeGatewayCore::OnInterfaceDeviceDataPointSet(bool, const _tagZarniCore_DataPoint*) { return 0; }

int FakeGatewayCore::OnInterfaceDeviceDataPointGet(ZarniCore_Device* device)
{
    int result = 0;
    Record([&] {
        reads.push_back(device->deviceId);
        // Reads and probes share readResponse and readResult, so one preset answers both.
        device->response = readResponse;
        result = readResult;
    });
    return result;
}

int FakeGatewayCore::OnInterfaceDeviceProbe(ZarniCore_Device* device)
{
    int result = 0;
    Record([&] {
        probes.push_back(device->deviceId);
        device->response = readResponse;
        result = readResult;
    });
    return result;
}

int FakeGatewayCore::OnInterfaceDeviceTicketEvent(int device_id, int event, void* p, void*)
{
    auto* record = static_cast<ZarniCore_DeviceTicket*>(p);
    Record([&] {
        ticketEvents.push_back(TicketEvent{device_id, event});
        // For a new ticket the core writes subDeviceTicket, which is 0 when none is set. A
        // verification succeeds only when that ticket is nonzero and matches: with 55550001 set, a
        // record holding 55550001 gives 1; with 0 set, every verification gives 0.
        if (event == E_DEVICE_TICKET_NEW) {
            record->SetValue(subDeviceTicket);
        } else {
            record->result = subDeviceTicket != 0 && record->Value() == subDeviceTicket ? 1 : 0;
        }
    });
    return 0;
}

int FakeGatewayCore::OnInterfaceDeviceRecvUnknownTopic(const char* topic, int payload_type, const unsigned char* body,
                                                       int length)
{
    // topic must not be null, because it is copied into a std::string.
    Record([&] { unknowns.push_back(Unknown{topic, payload_type, std::vector<unsigned char>(body, body + length)}); });
    return 0;
}

int FakeGatewayCore::OnInterfaceDeviceSysEvent(ZarniCore_SysEvent* event)
{
    Record([&] {
        sysEvents.push_back(SysEvent{event->type, std::vector<unsigned char>(event->data, event->data + event->length)});
    });
    return 0;
}

int FakeGatewayCore::OnInterfaceDeviceUpgradeEvent(int device_type)
{
    Record([&] { upgradeEvents.push_back(device_type); });
    return 0;
}

bool FakeGatewayCore::WaitFor(const std::function<bool()>& condition, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate version of wait_for checks the condition first and checks it under mutex_. A
    // condition that already holds returns true at once, and a condition still false at the
    // timeout returns false.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), condition);
}

bool FakeGatewayCore::WaitForState(int state, int timeout_ms)
{
    // True if the state was ever recorded, not only if it is the latest one.
    return WaitFor([&] { return std::find(states.begin(), states.end(), state) != states.end(); }, timeout_ms);
}

bool FakeGatewayCore::HasState(int state)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return std::find(states.begin(), states.end(), state) != states.end();
}
