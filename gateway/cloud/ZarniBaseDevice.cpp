/*
 * Holds one device's identity (product, MAC as hex text and as bytes, serial, certification) and
 * its connect settings, and may own a cloud client through ZarniMQTTClientManager. InitDevice
 * closes any old client, stores the identity, reads settings, then derives the server address and
 * MQTT client id. Only a gateway-type device creates a client and derives its device client id;
 * other types use the MAC hex. The client is tracked by its manager number and a raw pointer, and
 * the manager holds ownership. The device key and name are read and written under mutex_.
 */
#include "SettingKeys.h"
#include "ZarniBaseDevice.h"

#include <memory>

#include "CoreDatabase.h"
#include "Property.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniMQTTClientManager.h"

namespace {

// Each pair of hex digits is one byte; an odd last digit is dropped.
std::vector<unsigned char> MacBytesOf(const std::string& mac_hex)
{
    // Only whole digit pairs are kept: "A1B2C" has size 5, so "A1B2" is converted into 2 bytes.
    std::string even = mac_hex.substr(0, mac_hex.size() - mac_hex.size() % 2);
    std::vector<unsigned char> bytes(even.size() / 2);
    int capacity = static_cast<int>(bytes.size());
    // On failure the bytes are cleared. A non-hex MAC of two or more characters then makes
    // GetMacPtr succeed with length 0.
    if (ZarniCore_Utils::HexToBuf(even, bytes.data(), capacity) != 0) {
        XLOG_ERROR("ZarniBaseDevice MAC %s is not hexadecimal", mac_hex.c_str());
        bytes.clear();
    }
    return bytes;
}

} // namespace

// Settings are read here so that cm_host_, cm_port_ and cm_ssl_ hold values before InitDevice
// runs.
ZarniBaseDevice::ZarniBaseDevice(eZarniCore_DeviceType type) : device_type_(type) { ReadConnectSettings(); }

// The client was given this object as its hooks, so it is destroyed through the manager before the
// device goes away.
ZarniBaseDevice::~ZarniBaseDevice() { CloseCloudClient(); }

void ZarniBaseDevice::ReadConnectSettings()
{
    Property* property = Property::GetInstance();
    // Each GetProperty call takes a fallback value as its last argument.
    property->GetProperty(PropertyKey::kCmHost, cm_host_, CoreDatabase::kOfficialCmHost);
    property->GetProperty(PropertyKey::kCmPort, cm_port_, kDefaultCmPort);
    property->GetProperty(PropertyKey::kCmSsl, cm_ssl_, false);
}

int ZarniBaseDevice::InitDevice(const std::string& product_id, const std::string& product_key,
                                const std::string& mac_hex, const std::string& serial_number, int software_version,
                                const std::string& certification_id, const std::string& certification_key)
{
    // A repeated InitDevice first destroys the client registered under the old number, which
    // CreateCloudClient would otherwise overwrite.
    CloseCloudClient();
    product_id_ = product_id;
    product_key_ = product_key;
    // SetMacHex keeps mac_hex_ and mac_bytes_ in step.
    SetMacHex(mac_hex);
    serial_number_ = serial_number;
    software_version_ = software_version;
    certification_id_ = certification_id;
    certification_key_ = certification_key;

    // Settings are read again here, after ClearDevice reset cm_port_ to 0, and before
    // server_address_ is derived from them.
    ReadConnectSettings();
    Property* property = Property::GetInstance();
    property->GetProperty(PropertyKey::kPtpPort, ptp_port_, kDefaultPtpPort);
    property->GetProperty(PropertyKey::kPairOnOff, pairing_switch_, 1);
    property->GetProperty(PropertyKey::kRunMode, run_mode_, 0);
    property->GetProperty(PropertyKey::kSlaveAllow, slave_allow_, 0);
    property->GetProperty(PropertyKey::kDetectedMode, detected_mode_, kDefaultDetectedMode);
    property->GetProperty(PropertyKey::kUpQueueSize, queue_capacity_, 0);

    server_address_ = ZarniCloudLogin::ServerAddress(cm_host_, cm_port_, cm_ssl_);
    mqtt_client_id_ = ZarniCloudLogin::MqttClientIdentifier(
        detected_mode_, ZarniCloudLogin::UsesCertificate(certification_id_, certification_key_));
    // InitDeviceClientID uses client_number_, so it must run after CreateCloudClient. In slave
    // mode that number is still 0.
    if (device_type_ == E_DEVICE_TYPE_GATEWAY) {
        CreateCloudClient();
        InitDeviceClientID();
    } else {
        device_client_id_ = mac_hex_;
    }
    return 0;
}

void ZarniBaseDevice::CreateCloudClient()
{
    // In slave mode client_number_ stays 0, so StartDevice returns kNoClient.
    if (run_mode_ == kRunModeSlave) {
        XLOG_INFO("ZarniBaseDevice run mode %d: no cloud device client", run_mode_);
        return;
    }
    // The name is copied under mutex_ into a local string. record holds pointers into it, into the
    // other strings and into mac_bytes_, not copies of them.
    std::string name = GetDeviceNameForInit();
    ZarniCore_Device record;
    record.mac = mac_bytes_.data();
    record.macLength = static_cast<int>(mac_bytes_.size());
    record.productId = product_id_.c_str();
    record.productIdLength = static_cast<int>(product_id_.size());
    record.serialNumber = serial_number_.c_str();
    record.serialNumberLength = static_cast<int>(serial_number_.size());
    record.name = name.c_str();
    record.nameLength = static_cast<int>(name.size());
    record.secondVersion = 1;
    record.softwareVersion = software_version_;
    record.deviceType = device_type_;
    record.runMode = run_mode_;
    record.slaveAllow = slave_allow_;
    record.detectedMode = detected_mode_;
    record.ptpBrokerPort = ptp_port_;
    record.pairingSwitch = pairing_switch_;
    record.certificationId = certification_id_.c_str();
    record.certificationIdLength = static_cast<int>(certification_id_.size());
    record.certificationKey = certification_key_.c_str();
    record.certificationKeyLength = static_cast<int>(certification_key_.size());

    ZarniMQTTClientManager* manager = ZarniMQTTClientManager::GetInstance();
    // In this class a client number of 0 means there is no client.
    int number = manager->GenZarniClientID();
    auto client = std::make_unique<ZarniDeviceClient>(number, server_address_, mqtt_client_id_, "", "",
                                                      queue_capacity_, record);
    client->SetDeviceHooks(this);
    client->SetLocalDeviceSide(local_side_.load());
    client->ClientInitialize();
    // The raw pointer must be taken before ownership moves to the manager, because the move
    // empties the unique_ptr.
    client_ = client.get();
    manager->AddZarniMQTTClient(std::move(client));
    // StartDevice requires both client_number_ and client_ to be set.
    client_number_ = number;
    XLOG_INFO("ZarniBaseDevice cloud client %d for %s as %s", number, server_address_.c_str(),
              mqtt_client_id_.c_str());
}

void ZarniBaseDevice::CloseCloudClient()
{
    // exchange makes a second call find 0 and return, so one number is destroyed at most once.
    int number = client_number_.exchange(0);
    client_ = nullptr;
    if (number == 0) {
        return;
    }
    ZarniMQTTClientManager* manager = ZarniMQTTClientManager::GetInstanceOnly();
    // When no manager instance is returned, nothing is destroyed.
    if (manager) {
        manager->ZarniCore_DestroyZarniMQTTClient(number);
    }
}

void ZarniBaseDevice::InitDeviceClientID()
{
    // An id that is already set is kept. ClearDevice empties it, so the next InitDevice derives it
    // again.
    if (!device_client_id_.empty()) {
        return;
    }
    device_client_id_ = ZarniCloudLogin::DeviceClientId(product_id_, mac_hex_, client_number_);
    XLOG_INFO("ZarniBaseDevice create device client id %s", device_client_id_.c_str());
}

// cm_host_ keeps its value and cm_port_ becomes 0; InitDevice reads both settings again.
void ZarniBaseDevice::ClearDevice()
{
    CloseCloudClient();
    device_id_ = 0;
    run_mode_ = 0;
    started_ = false;
    need_reconnect_ = false;
    sync_no_push_ = false;
    name_cloud_init_ = false;
    name_updating_ = false;
    kicked_ = false;
    SetDeviceKey("");
    device_client_id_.clear();
    product_id_.clear();
    product_key_.clear();
    SetMacHex("");
    certification_id_.clear();
    certification_key_.clear();
    cm_port_ = 0;
}

int ZarniBaseDevice::SetDeviceConnectInfo(int device_id, const std::string& device_key)
{
    device_id_ = device_id;
    SetDeviceKey(device_key);
    return 0;
}

void ZarniBaseDevice::SetLocalDeviceSide(IZarniLocalDeviceSide* side)
{
    // The side is stored for clients created later and is also passed to the current client.
    local_side_ = side;
    ZarniDeviceClient* client = client_.load();
    if (client) {
        client->SetLocalDeviceSide(side);
    }
}

int ZarniBaseDevice::ConnectCloud()
{
    ZarniCloudLogin::Credentials credentials =
        ZarniCloudLogin::MakeCredentials(product_id_, product_key_, certification_id_, certification_key_);
    // Only a masked form of the password reaches the log.
    XLOG_INFO("ZarniBaseDevice connect %s as %s (login kind %d, password %s)", server_address_.c_str(),
              credentials.userName.c_str(), credentials.kind, XLog::MaskSecret(credentials.password).c_str());
    // client_ is dereferenced unchecked; StartDevice and ReconnectToServer check it before
    // calling.
    return client_.load()->MQTTConnect(credentials.userName, credentials.password);
}

int ZarniBaseDevice::StartDevice()
{
    if (client_number_ == 0 || !client_.load()) {
        return kNoClient;
    }
    started_ = true;
    // need_reconnect_ is set even in local-only mode.
    need_reconnect_ = true;
    IZarniLocalDeviceSide* side = local_side_.load();
    if (side) {
        side->LocalDeviceStart();
    }
    // In local-only mode the device is marked started and the local side is told, but no cloud
    // connection is made.
    if (run_mode_ == kRunModeLocalOnly) {
        return 0;
    }
    return ConnectCloud();
}

void ZarniBaseDevice::StopDevice()
{
    started_ = false;
    // need_reconnect_ is cleared together with started_, before the MQTT disconnect.
    need_reconnect_ = false;
    ZarniDeviceClient* client = client_.load();
    if (client) {
        client->MQTTDisconnect();
    }
    IZarniLocalDeviceSide* side = local_side_.load();
    if (side) {
        side->LocalDeviceStop();
    }
}

int ZarniBaseDevice::ReconnectToServer()
{
    if (!client_.load()) {
        return kNoClient;
    }
    return ConnectCloud();
}

int ZarniBaseDevice::DeviceActivation()
{
    // A kicked device returns 0 without calling the client; this is the same value as a success.
    if (kicked_) {
        XLOG_WARN("Device %ld is kicked!Don't activate!", static_cast<long>(device_id_));
        return 0;
    }
    ZarniDeviceClient* client = client_.load();
    return client ? client->CloudActivate() : kNoClient;
}

int ZarniBaseDevice::DeviceConnectCM()
{
    if (kicked_) {
        XLOG_WARN("Device %ld is kicked!Don't connect CM!", static_cast<long>(device_id_));
        return 0;
    }
    ZarniDeviceClient* client = client_.load();
    return client ? client->CloudOnline(device_id_) : kNoClient;
}

bool ZarniBaseDevice::EqualToInfo(const std::string& product_id, const std::string& mac_hex) const
{
    return ZarniCore_Utils::string_compare_no_case(product_id, product_id_) && EqualToMac(mac_hex);
}

bool ZarniBaseDevice::EqualToMac(const std::string& mac_hex) const
{
    return ZarniCore_Utils::string_compare_no_case(mac_hex, mac_hex_);
}

int ZarniBaseDevice::GetMacPtr(unsigned char* buffer, int& length) const
{
    // A MAC hex shorter than two characters gives no byte. It returns kMacTooShort before the
    // buffer is checked.
    if (mac_hex_.size() < 2) {
        return kMacTooShort;
    }
    int size = static_cast<int>(mac_bytes_.size());
    // length is the buffer capacity on input and the byte count on output. For example, "A1B2C3"
    // needs a length of at least 3 and leaves length at 3.
    if (!buffer || length < size) {
        return ZARNI_ERR_BUFFER_TOO_SMALL;
    }
    std::copy(mac_bytes_.begin(), mac_bytes_.end(), buffer);
    length = size;
    return 0;
}

void ZarniBaseDevice::SetMacHex(const std::string& mac_hex)
{
    mac_hex_ = mac_hex;
    mac_bytes_ = MacBytesOf(mac_hex);
}

void ZarniBaseDevice::SetDeviceKey(const std::string& device_key)
{
    // The device key and the name may be read on other threads, so both go through mutex_.
    std::lock_guard<std::mutex> guard(mutex_);
    device_key_ = device_key;
}

std::string ZarniBaseDevice::GetDeviceKey() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return device_key_;
}

void ZarniBaseDevice::SetDeviceName(const char* name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    device_name_ = name ? name : "";
}

void ZarniBaseDevice::SetDeviceNameAndCheck(const char* name)
{
    SetDeviceName(name);
    // The flag is true only for a non-null, non-empty name. Otherwise GetDeviceName returns an
    // empty string, while GetDeviceNameForInit still returns the stored name.
    name_cloud_init_ = name && *name;
}

std::string ZarniBaseDevice::GetDeviceName() const
{
    return name_cloud_init_ ? GetDeviceNameForInit() : std::string();
}

std::string ZarniBaseDevice::GetDeviceNameForInit() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return device_name_;
}

void ZarniBaseDevice::OnCloudStateCallback(int state, const char* cause)
{
    switch (state) {
    case E_CLOUD_STATE_CONNECTING:
        OnDeviceConnecting();
        return;
    case E_CLOUD_STATE_CONNECTED:
        OnMQTTServerConnect();
        return;
    case E_CLOUD_STATE_CONNECT_FAILURE:
    // The three failure states share one path; a cause is logged when one is given.
    case E_CLOUD_STATE_CONNECTION_LOST:
    case E_CLOUD_STATE_DISCONNECTED:
        if (cause) {
            XLOG_WARN("ZarniBaseDevice cloud connection gone: %s", cause);
        }
        OnDeviceDisconnect();
        return;
    case E_CLOUD_STATE_ONLINE:
        // ONLINE always reports 0 to OnDeviceOnline. Any unlisted state is ignored.
        OnDeviceOnline(0);
        return;
    default:
        return;
    }
}

int ZarniBaseDevice::OnDeviceTicketEventCallback(int event, void* record)
{
    return OnDeviceTicketEvent(event, record, nullptr);
}

int ZarniBaseDevice::OnLocalRecvDataPointSetCallback(bool gateway, const _tagZarniCore_DataPoint* points)
{
    XLOG_INFO("BaseDevice LocalRecvDataPointSet Callback bgwset:%d", gateway ? 1 : 0);
    ZarniDeviceClient* client = client_.load();
    return client ? client->DoDeviceDataPointSet(gateway, points) : kNoClient;
}

uint32_t ZarniBaseDevice::IssueTicket(ZarniCore_DeviceTicket& record)
{
    uint32_t ticket = QueryNewTicket();
    record.SetValue(ticket);
    // result stays -1 until VerifyAndUseTicket sets it to 0 or 1.
    record.result = -1;
    return ticket;
}

uint32_t ZarniBaseDevice::VerifyAndUseTicket(ZarniCore_DeviceTicket& record)
{
    uint32_t ticket = record.Value();
    // A ticket that fails verification gets result 0 and returns 0, and it is not passed to
    // DelTicket. A valid ticket gets result 1 and is passed to DelTicket before it is returned.
    if (!TicketVerify(ticket)) {
        record.result = 0;
        return 0;
    }
    record.result = 1;
    DelTicket(ticket);
    return ticket;
}
