/*
 * The C entry points the embedding application calls. zarni_init_core prepares the XGateway driver
 * with paths, MAC, configuration record and user data; zarni_start parses the command line and
 * starts it. Every later call first checks that a driver exists, and the datapoint and PTP calls
 * also check that ZarniGateway can hand out the core's IZarniGateway interface. These calls
 * translate C arguments into core types, for example a hex MAC into bytes and one datapoint into a
 * ZarniCoreDataPointList.
 */
#include "ZarniEntryApi.h"

#include <cstring>
#include <string>

#include "CommandLine.h"
#include "IZarniGateway.h"
#include "XGateway.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniCore_Utils.h"
#include "ZarniGateway.h"
#include "ZarniGatewayFacade.h"

// Written by zarni_init_core with the same pointer it gives the driver; null until then.
void* g_userdata = nullptr;

namespace {

// Lives for the whole process, so the driver can keep the address it gets in zarni_init_core.
ZarniGatewayFacade g_facade;

// Returns null whenever the query fails, for example before a core exists, so callers need only
// one null test.
IZarniGateway* Gateway()
{
    IZarniGateway* gateway = nullptr;
    return ZarniGateway::QueryZarniGatewayInterface(&gateway) == 0 ? gateway : nullptr;
}

} // namespace

// Null paths become empty strings. When config is null, the driver keeps the record it already
// has, so a second call without a record does not reset earlier values.
int zarni_init_core(const char* run_path, const char* mac_hex, const Zarni_Core_Config_Data* config,
                    void* user_data)
{
    XGateway* driver = XGateway::GetInstance();
    driver->SetFacade(&g_facade);
    driver->SetRunPath(run_path ? run_path : "");
    driver->SetMacHex(mac_hex ? mac_hex : "");
    if (config) {
        driver->config_data() = *config;
    }
    g_userdata = user_data;
    driver->SetUserData(user_data);
    return 0;
}

const char* zarni_get_core_vision() { return XGateway::kSoftwareVersion; }

// The slot number and the function go to the driver unchanged; its result is returned.
int zarni_set_callback(int slot, ZarniAppCallback function)
{
    XGateway* driver = XGateway::GetInstanceOnly();
    return driver ? driver->SetCallback(slot, function) : -1;
}

int zarni_start(int argc, char** argv)
{
    XGateway* driver = XGateway::GetInstanceOnly();
    if (!driver) {
        return -1;
    }
    CommandLine options;
    // Only the kRun outcome starts the driver; any other parse result returns -1 with nothing
    // started.
    if (options.Parse(argc, argv) != CommandLine::Action::kRun) {
        return -1;
    }
    // On a failed start, Stop and then Uninit release whatever was set up, so zarni_start can be
    // tried again.
    if (driver->Start(options) != 0) {
        driver->Stop();
        driver->Uninit();
        return -1;
    }
    return 0;
}

int zarni_stop()
{
    XGateway* driver = XGateway::GetInstanceOnly();
    // Passes 4 to ConfigGateway; zarni_reset passes 0. What each number does is decided there.
    return driver ? driver->ConfigGateway(4) : -1;
}

int zarni_reset()
{
    XGateway* driver = XGateway::GetInstanceOnly();
    return driver ? driver->ConfigGateway(0) : -1;
}

int zarni_set_qrcode(int on)
{
    if (!XGateway::GetInstanceOnly()) {
        return -1;
    }
    return ZarniGateway::SetQRcodeOnOff(on);
}

int zarni_get_qrcode()
{
    if (!XGateway::GetInstanceOnly()) {
        return -1;
    }
    return ZarniGateway::GetQRcodeOnOff();
}

int zarni_set_gw_datapoint(int index, int type, const void* data, int length)
{
    IZarniGateway* gateway = Gateway();
    // A length of 0 with null data is accepted; a negative length, or a positive length with null
    // data, is rejected before anything is built.
    if (!XGateway::GetInstanceOnly() || !gateway || length < 0 || (length > 0 && !data)) {
        return -1;
    }
    ZarniCoreDataPointList list;
    list.Append(index, type, data, static_cast<unsigned>(length));
    return gateway->SetZarniGatewayDatapoint(list.Head(), false, 0);
}

int zarni_set_subdev_datapoint(const char* product_id, const char* mac_hex, int index, int type, const void* data,
                               int length)
{
    IZarniGateway* gateway = Gateway();
    if (!XGateway::GetInstanceOnly() || !gateway || !product_id || !mac_hex || length < 0 || (length > 0 && !data)) {
        return -1;
    }
    unsigned char mac[6] = {};
    std::string hex(mac_hex);
    // At most 12 hex characters are kept, one per half-byte of the 6-byte MAC; "AABBCCDDEEFF01"
    // becomes "AABBCCDDEEFF".
    hex = hex.substr(0, std::min<size_t>(hex.size(), sizeof(mac) * 2));
    // An odd trailing character is dropped, so "ABC" becomes "AB", which gives one byte.
    hex.resize(hex.size() - hex.size() % 2);
    // Starts as the buffer size of 6 and is what device.macLength receives.
    int mac_length = sizeof(mac);
    if (ZarniCore_Utils::HexToBuf(hex, mac, mac_length) != 0) {
        return -1;
    }
    ZarniCore_Device device;
    device.mac = mac;
    device.macLength = mac_length;
    device.productId = product_id;
    device.productIdLength = static_cast<int>(strlen(product_id));
    ZarniCoreDataPointList list;
    list.Append(index, type, data, static_cast<unsigned>(length));
    return gateway->SetZarniGatewaySubDeviceDatapoint(&device, list.Head());
}

// product_id and mac are passed on unchecked, null included.
int zarni_set_subdev_syncnopush(int on, const char* product_id, const char* mac)
{
    IZarniGateway* gateway = Gateway();
    if (!XGateway::GetInstanceOnly() || !gateway) {
        return -1;
    }
    return gateway->SetZarniGatewaySubDevicesSyncNoPush(on != 0, product_id, mac);
}

int zarni_set_ptp_sync_string(const char* text)
{
    IZarniGateway* gateway = Gateway();
    if (!XGateway::GetInstanceOnly() || !gateway || !text) {
        return -1;
    }
    return gateway->SetZarniGatewayPTPSyncString(text);
}

int zarni_set_ptp_devices_string(const char* text)
{
    IZarniGateway* gateway = Gateway();
    if (!XGateway::GetInstanceOnly() || !gateway || !text) {
        return -1;
    }
    return gateway->SetZarniGatewayPTPDevicesString(text);
}
