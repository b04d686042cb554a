/*
 * Sits between the gateway core and a sub-device manager. Each per-device callback goes to the
 * matching sub-device object when manager_ knows its ID and that ID is not the gateway's own;
 * otherwise it falls through to FakeGatewayCore. Successful activations and online reports for
 * other devices are told to the manager first and then still passed to the base. The online flag
 * follows the cloud state, and the destructor shuts the cloud client before clearing the manager.
 */
#include "SubDeviceGateway.h"

#include "ZarniCore_Utils.h"
#include "ZarniSubDevice.h"

SubDeviceGateway::SubDeviceGateway() : manager_(this)
{
    // Offline until the platform says otherwise.
    online = false;
}

SubDeviceGateway::~SubDeviceGateway()
{
    // No cloud call may reach the manager while it goes.
    CloseCloudClient();
    manager_.ClearSubDevices();
}

void SubDeviceGateway::OnCloudStateCallback(int state, const char* cause)
{
    // Only ONLINE raises the flag. CONNECTED and CONNECTING leave it as it was, so a reconnect in
    // progress does not count as offline; every other state clears it.
    if (state == E_CLOUD_STATE_ONLINE) {
        online = true;
    } else if (state != E_CLOUD_STATE_CONNECTED && state != E_CLOUD_STATE_CONNECTING) {
        online = false;
    }
    FakeGatewayCore::OnCloudStateCallback(state, cause);
}

ZarniSubDeviceManager::DevicePtr SubDeviceGateway::SubDevice(int device_id)
{
    ZarniSubDeviceManager::DevicePtr device;
    // A null result, for the gateway's own ID or an unknown one, is what sends each caller below
    // back to the base class.
    if (device_id == GetDeviceID() || !manager_.FindSubDeviceByDeviceID(device_id, &device)) {
        return nullptr;
    }
    return device;
}

int SubDeviceGateway::OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result)
{
    std::string mac = ZarniCore_Utils::GetMacHex(result->mac, result->macLength);
    if (result->result == 0 && !EqualToMac(mac)) {
        // The key is taken by its length, not up to a NUL; a null key becomes an empty string.
        std::string key = result->key ? std::string(result->key, result->keyLength) : std::string();
        manager_.OnDeviceActivated("", mac, result->deviceId, key);
    }
    return FakeGatewayCore::OnInterfaceDeviceActivation(result);
}

int SubDeviceGateway::OnInterfaceDeviceOnline(int result, int device_id)
{
    if (result == 0 && device_id != GetDeviceID()) {
        manager_.OnDeviceOnline(device_id);
    }
    return FakeGatewayCore::OnInterfaceDeviceOnline(result, device_id);
}

int SubDeviceGateway::OnInterfaceDeviceDataPointSet(int device_id, const unsigned char* payload, int length)
{
    ZarniSubDeviceManager::DevicePtr device = SubDevice(device_id);
    if (!device) {
        return FakeGatewayCore::OnInterfaceDeviceDataPointSet(device_id, payload, length);
    }
    int rc = device->OnRecvDeviceDataPoint(payload, length);
    // Sub-device results are narrowed for the core: a type mismatch becomes kLocalSetTypeMismatch
    // and any other nonzero code becomes 1, so a return of, say, -5 reaches the caller as 1.
    if (rc == ZARNI_ERR_DATA_TYPE_INVALID) {
        return ZarniSubDevice::kLocalSetTypeMismatch;
    }
    return rc == 0 ? 0 : 1;
}

int SubDeviceGateway::OnInterfaceDeviceDataPointGet(ZarniCore_Device* record)
{
    ZarniSubDeviceManager::DevicePtr device = SubDevice(record->deviceId);
    return device ? device->OnRecvDeviceDataPointGet(record) : FakeGatewayCore::OnInterfaceDeviceDataPointGet(record);
}

int SubDeviceGateway::OnInterfaceDeviceProbe(ZarniCore_Device* record)
{
    ZarniSubDeviceManager::DevicePtr device = SubDevice(record->deviceId);
    return device ? device->OnRecvDeviceProbe(record) : FakeGatewayCore::OnInterfaceDeviceProbe(record);
}

int SubDeviceGateway::OnInterfaceDeviceTicketEvent(int device_id, int event, void* p, void* q)
{
    ZarniSubDeviceManager::DevicePtr device = SubDevice(device_id);
    return device ? device->OnDeviceTicketEvent(event, p, q)
                  : FakeGatewayCore::OnInterfaceDeviceTicketEvent(device_id, event, p, q);
}
