// The gateway's own device side for apps on the local network: its
// creation, the stored pairings, and the core's answers to it (pairing ids
// and records, tickets, datapoints).

#include "CoreDatabase.h"
#include "IZarniLocalApp.h"
#include "Property.h"
#include "SettingKeys.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "XUdpServer.h"
#include "ZarniAppClient.h"
#include "ZarniCoreApi.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniCore_Device.h"
#include "ZarniDeviceClient.h"
#include "ZarniGatewayCore.h"
#include "ZarniGatewayCoreInternal.h"
#include "ZarniPairingInfo.h"
#include "ZarniSNDeviceClient.h"

using namespace gateway_core_internal;

namespace {

// Highest pairing id that kPairIdNext hands out; once the counter reaches it, further requests
// fail with -1 and the counter stays put.
constexpr int kLastPairingId = 65534;

} // namespace

// Builds the device side at most once, and only on a gateway that is not a slave and only when a
// UDP server instance exists; otherwise it returns with local_device_ unchanged.
void ZarniGatewayCore::InitLocalDevice()
{
    XUdpServer* server = XUdpServer::GetInstanceOnly();
    if (IsSlave() || local_device_ || !server) {
        return;
    }
    auto device = std::make_unique<ZarniSNDeviceClient>(server);
    ZarniSNDeviceClient::Identity identity;
    identity.product_id = GetProductID();
    identity.mac_hex = GetMacHex();
    identity.device_id = GetDeviceID();
    identity.device_type = GetDeviceType();
    identity.firmware_version = software_version_;
    device->SetIdentity(identity);
    Property* property = Property::GetInstance();
    int pairing_on = 1;
    int ptp_port = kDefaultPtpPort;
    int legacy_keys = 1;
    // Each property falls back to the value given last when it is not stored: pairing on, the
    // default PTP port, legacy keys on.
    property->GetProperty(PropertyKey::kPairOnOff, pairing_on, 1);
    property->GetProperty(PropertyKey::kPtpPort, ptp_port, kDefaultPtpPort);
    property->GetProperty(PropertyKey::kLocalLegacyKeys, legacy_keys, 1);
    device->SetPairingOnOff(pairing_on);
    device->SetPTPBrokerPort(ptp_port);
    device->SetDeviceDetectedMode(detected_mode_);
    device->SetGatewayModeAndSlaverMark(static_cast<uint8_t>(run_mode_), static_cast<uint8_t>(slave_allow_));
    device->SetLegacyKeys(legacy_keys != 0);
    device->SetLocalDeviceCallback(this);
    // local_device_ is set before LoadPairingInfo(this) runs; until then AddPairingInfo and the
    // other pairing methods here answer ZARNI_ERR_NOT_SUPPORTED.
    local_device_ = std::move(device);

    // With no stored value the pairing id counter starts at 1, so the first kPairIdNext yields 2.
    int last = 1;
    Database()->GetGatewayProperty(PropertyKey::kPairingIdLast, last, 1);
    pairing_id_last_ = last;
    int rc = Database()->LoadPairingInfo(this);
    XLOG_INFO("ZarniGatewayCore local device side with %d pairings (%d %s), last pairing id %d",
              local_device_->GetPairingInfoCount(), rc, ZarniResultText(rc), last);
    SetLocalDeviceSide(local_device_.get());
}

// The pointer is moved out under entry_mutex_, so LocalDeviceHeld returns null from then on; the
// device is stopped after the lock is released, and callers still holding a shared_ptr keep it
// alive.
void ZarniGatewayCore::FreeLocalDevice()
{
    std::shared_ptr<ZarniSNDeviceClient> device;
    {
        Guard guard(entry_mutex_);
        device = std::move(local_device_);
    }
    if (!device) {
        return;
    }
    SetLocalDeviceSide(nullptr);
    device->LocalDeviceStop();
}

int ZarniGatewayCore::AddPairingInfo(unsigned short pairing_id, const unsigned char* signature, unsigned short length)
{
    ZarniSNDeviceClient* device = local_device_.get();
    return device ? device->AddPairingInfo(pairing_id, signature, length) : ZARNI_ERR_NOT_SUPPORTED;
}

int ZarniGatewayCore::DelPairingInfo(unsigned short pairing_id)
{
    ZarniSNDeviceClient* device = local_device_.get();
    return device ? device->DelPairingInfo(pairing_id) : ZARNI_ERR_NOT_SUPPORTED;
}

// Returns 0 whenever a device side exists, whatever the reset did.
int ZarniGatewayCore::ResetPairingInfo()
{
    ZarniSNDeviceClient* device = local_device_.get();
    if (!device) {
        return ZARNI_ERR_NOT_SUPPORTED;
    }
    device->ResetPairingInfo();
    return 0;
}

void ZarniGatewayCore::OnInterfaceLocalDeviceEvent(const ZarniLocalDeviceEvent& event)
{
    XLOG_DEBUG("ZarniGatewayCore local device event %d(%d) gw_id : 0x%02X(%s:%d)", event.event, event.code,
               event.gateway_id, event.address.c_str(), event.port);
}

void ZarniGatewayCore::OnInterfaceLocalAppConnect(IZarniLocalApp*) { XLOG_DEBUG("LocalAppConnect"); }

void ZarniGatewayCore::OnInterfaceLocalAppDisconnect(IZarniLocalApp*, int)
{
    XLOG_INFO("LocalAppDisconnect");
    // A disconnect is the point where sub-device sessions of apps that are no longer live get
    // closed.
    DropSessionsOfAppsGone();
}

// kPairIdLast reads the counter, kPairIdNext reserves the next id, kPairIdCommit stores the
// counter, and any other event yields -2.
int ZarniGatewayCore::OnLocalGetPairIdEvent(int event)
{
    switch (event) {
    case kPairIdLast:
        return pairing_id_last_;
    case kPairIdNext: {
        int last = pairing_id_last_;
        // compare_exchange_weak reloads last when another thread moved the counter, so the cap is
        // checked again against the fresh value. Example: counter 5 returns 6 and leaves 6;
        // counter 65534 returns -1.
        do {
            if (last >= kLastPairingId) {
                return -1;
            }
        } while (!pairing_id_last_.compare_exchange_weak(last, last + 1));
        return last + 1;
    }
    case kPairIdCommit:
        // Persists whatever the counter holds at this moment; a store failure maps to -3.
        return Database()->SetGatewayProperty(PropertyKey::kPairingIdLast, pairing_id_last_.load()) == 0 ? 0 : -3;
    default:
        return -2;
    }
}

int ZarniGatewayCore::OnLocalPairEvent(int event, const ZarniPairingInfo& info)
{
    // Only new pairing records are stored; every other pair event is answered with 0.
    if (event != kPairEventNewInfo) {
        return 0;
    }
    unsigned short length = 0;
    const unsigned char* signature = info.GetPairingSignature(length);
    int rc = Database()->InsertPairingInfo(info.GetPairingID(), signature, length);
    XLOG_INFO("ZarniGatewayCore stored %s (%d)", info.toString().c_str(), rc);
    if (rc == 0) {
        // The device side keeps only the newest pairings; so does the store.
        Database()->TrimPairings(ZarniSNDeviceClient::kMaxPairingInfos);
    }
    return rc;
}

int ZarniGatewayCore::OnLocalTicketEvent(int event, ZarniCore_DeviceTicket& record)
{
    // Passes the record on with no second object.
    return OnDeviceTicketEvent(event, &record, nullptr);
}

int ZarniGatewayCore::OnLocalDataPointSet(const unsigned char* data, int length)
{
    return OnRecvGatewayDataPointSet(data, length);
}

int ZarniGatewayCore::OnLocalDataPointGet(const std::vector<int>& indexes, std::vector<unsigned char>& out)
{
    ZarniDeviceClient* client = GetDeviceClient();
    // Without a device client nothing is written to out and kNoClient is returned.
    if (!client) {
        return kNoClient;
    }
    XDeviceDataPoint points = client->GetDataPoints();
    XByteBuf buffer;
    // An empty index list means all datapoints; otherwise each listed index is appended in the
    // given order, so a repeated index is encoded twice.
    if (indexes.empty()) {
        points.DeviceDataPointV2(buffer);
    } else {
        for (int index : indexes) {
            points.DeviceDataPointV2(index, buffer);
        }
    }
    out.assign(buffer.BufferPtr(), buffer.BufferPtr() + buffer.BufferLen());
    return 0;
}

void ZarniGatewayCore::StartAppMode()
{
    XLOG_INFO("ZarniGatewayCore start app mode with thread %lu", static_cast<unsigned long>(pthread_self()));
    // Only one app client at a time: a second call returns while app_client_number_ is non-zero.
    if (app_client_number_ != 0) {
        return;
    }
    ZarniCore_ClientOptions options;
    options.kind = 0;
    options.server_address = "";
    const std::string client_id = GetMacHex();
    // options.client_id points into the local client_id, which stays alive until this method
    // returns, past the create call.
    options.client_id = client_id.c_str();
    int number = ZarniCore_CreateZarniMQTTClient(&options, ptp_.load());
    // Zero or a negative number is an error code and leaves app_client_number_ at 0, so a later
    // call can try again.
    if (number <= 0) {
        XLOG_ERROR("ZarniGatewayCore app client not created (%d %s)", number, ZarniResultText(number));
        return;
    }
    app_client_number_ = number;
    ZarniMQTTClientManager* manager = ZarniMQTTClientManager::GetInstanceOnly();
    // The port, detected mode and product id are set only when the manager exists and the client
    // is a ZarniAppClient; advertising is attempted either way.
    auto* app = manager ? dynamic_cast<ZarniAppClient*>(manager->GetZarniMQTTClient(number)) : nullptr;
    if (app) {
        int master_port = ZarniSNGatewayClient::kDefaultMasterPort;
        Property::GetInstance()->GetProperty(PropertyKey::kLocalMasterPort, master_port,
                                             ZarniSNGatewayClient::kDefaultMasterPort);
        app->SetMasterPort(static_cast<uint16_t>(master_port));
        app->SetDetectedMode(detected_mode_);
        app->SetGatewayPID(GetProductID().c_str());
    }
    int rc = ZarniCore_LocalAdvertise(number);
    XLOG_INFO("ZarniGatewayCore app client %d advertises (%d)", number, rc);
}

void ZarniGatewayCore::FreeAppClient()
{
    // exchange(0) lets only one caller destroy a given client number, and lets StartAppMode create
    // a new one afterwards.
    int number = app_client_number_.exchange(0);
    ZarniMQTTClientManager* manager = ZarniMQTTClientManager::GetInstanceOnly();
    if (number != 0 && manager) {
        manager->ZarniCore_DestroyZarniMQTTClient(number);
    }
}
