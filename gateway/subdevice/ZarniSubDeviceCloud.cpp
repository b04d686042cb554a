/*
 * Sends the sub-device's activation, online and offline messages over the gateway's cloud client
 * and handles the platform's replies. DeviceActivate passes the gateway's id to SendActivation,
 * and DeviceResetSendActivate passes 0. OnDeviceActivated stores the id and key, asks for the
 * cloud name, then publishes online or offline according to state_. OnDeviceOnline sets
 * cloud_online_, subscribes the device topics, forces a template query and reports the known
 * values. The template query id lives under mutex_, but the product manager is always called with
 * the lock released.
 */
#include "ZarniSubDevice.h"

#include <json/json.h>

#include "ISubDeviceHost.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCloudCodec.h"
#include "ZarniCloudTopic.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniProductManager.h"

// Cloud side

int ZarniSubDevice::SendActivation(int gateway_device_id, const char* label)
{
    // A kicked device publishes nothing and still returns 0, so callers cannot tell this apart
    // from a sent request.
    if (IsKicked()) {
        return 0;
    }
    ZarniActivationRequest request;
    request.productId = GetProductID();
    // The buffer is sized from GetMacPtrLen and its length is passed to the copy; an empty MAC and
    // a failed copy both count as the gateway not being ready.
    std::vector<unsigned char> mac(GetMacPtrLen());
    int length = static_cast<int>(mac.size());
    if (length == 0 || GetMacPtr(mac.data(), length) != 0) {
        XLOG_ERROR("%s Activation gateway not ready!", label);
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    request.mac = mac;
    request.softwareVersion = 1;
    request.secondVersion = 1;
    request.serialNumber = GetSN();
    // This is the gateway's positive id when called from DeviceActivate, or 0 when called from
    // DeviceResetSendActivate.
    request.gatewayDeviceId = gateway_device_id;
    XByteBuf body;
    ZarniDeviceClient* client = host_ ? host_->GetCloudDeviceClient() : nullptr;
    // A missing client, a failed encoding and a failed publish each return ZARNI_ERR_EMPTY_BLOCK
    // with the same log text.
    if (!client || ZarniCloudCodec::BuildActivationRequest(request, body) != 0) {
        XLOG_ERROR("%s Activation gateway not ready!", label);
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    XLOG_INFO("%s Activation data %s", label, body.GetBufferHex().c_str());
    const std::string topic = ZarniCloudTopic::Format(E_CLOUD_TOPIC_ACTIVATION);
    if (client->PublishMessage(topic.c_str(), body.BufferPtr(), body.BufferLen()) != 0) {
        XLOG_ERROR("%s Activation gateway not ready!", label);
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    return 0;
}

int ZarniSubDevice::DeviceActivate()
{
    const std::string self = toString();
    XLOG_INFO("DeviceActivate... %s", self.c_str());
    if (!host_ || !host_->IsGatewayOnline()) {
        XLOG_ERROR("SubDeviceActivate...Gateway not online!");
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    int gateway_id = host_->GetGatewayDeviceID();
    // An id of 0 or below is refused before any request is built.
    if (gateway_id <= 0) {
        XLOG_ERROR("SubDeviceActivate...Gateway info error!");
        return ZARNI_ERR_GATEWAY_INFO;
    }
    return SendActivation(gateway_id, self.c_str());
}

int ZarniSubDevice::DeviceResetSendActivate()
{
    const std::string self = toString();
    XLOG_INFO("DeviceResetSendActivate... %s", self.c_str());
    if (!host_ || !host_->IsGatewayOnline()) {
        XLOG_ERROR("SubDeviceResetSendActivate...Gateway not online!");
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    // The reset path skips the gateway-id check and always sends 0 as the gateway id.
    return SendActivation(0, self.c_str());
}

int ZarniSubDevice::PublishState(int type, int qos)
{
    // Builds the state body for the topic type and publishes it on the topic formed from that type
    // and the device id; every failure becomes ZARNI_ERR_EMPTY_BLOCK.
    ZarniDeviceClient* client = host_ ? host_->GetCloudDeviceClient() : nullptr;
    if (!client) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    XByteBuf payload;
    if (ZarniCloudCodec::BuildDeviceState(type, payload) != 0) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    const std::string topic = ZarniCloudTopic::Format(type, GetDeviceID());
    if (client->PublishTopic(topic.c_str(), qos, payload.BufferPtr(), payload.BufferLen()) != 0) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    return 0;
}

int ZarniSubDevice::DeviceOnline()
{
    const std::string self = toString();
    // Missing activation only produces a warning; it is the device-id check below that stops the
    // publish.
    if (!IsActivated()) {
        XLOG_WARN("ZarniSubDevice::%s %s not activated", "DeviceOnline", self.c_str());
    }
    if (!host_ || !host_->IsGatewayOnline()) {
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    // "$3/0" would name no device at the platform.
    if (GetDeviceID() <= 0) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    ZarniDeviceClient* client = host_->GetCloudDeviceClient();
    if (client) {
        client->SetCloudLogSwitch(GetDeviceID());
    }
    int rc = PublishState(E_CLOUD_TOPIC_DEVICE_ONLINE, 1);
    if (rc != 0) {
        return rc;
    }
    XLOG_INFO("%s online pub.", self.c_str());
    return 0;
}

int ZarniSubDevice::DeviceOffline()
{
    if (!host_ || !host_->IsGatewayOnline()) {
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    if (GetDeviceID() <= 0) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    // Offline as soon as the platform is told, so that reports stop.
    cloud_online_ = false;
    int rc = PublishState(E_CLOUD_TOPIC_DEVICE_OFFLINE, 1);
    if (rc != 0) {
        return rc;
    }
    XLOG_INFO("%s offline pub.", toString().c_str());
    return 0;
}

void ZarniSubDevice::OnDeviceActivated(int device_id, const std::string& device_key)
{
    SetDeviceConnectInfo(device_id, device_key);
    OnDeviceNameCloudInit();
    // state_ is read once, so both comparisons see the same value even if another thread changes
    // it. An online device goes online, a kicked one sends nothing, and any other state is
    // published as offline.
    int state = state_;
    if (state == E_STATE_ONLINE) {
        DeviceOnline();
    } else if (state != E_STATE_KICKED) {
        DeviceOffline();
    }
}

void ZarniSubDevice::OnDeviceOnline()
{
    // This is set before the reports below, because UpdateDataPoints refuses to publish unless
    // IsDeviceOnline is true.
    cloud_online_ = true;
    ZarniDeviceClient* client = host_ ? host_->GetCloudDeviceClient() : nullptr;
    if (client) {
        const int id = GetDeviceID();
        for (const char* prefix : {"$7", "$c", "$h", "$l"}) {
            client->MQTTSubscribe(ZarniCore_Utils::string_format("%s/%d", prefix, id).c_str(), 0);
        }
    }
    QueryTemplate(true);
    // ReportKnownValues sends only the values the device's side gave in this run; it returns 0
    // when there are none.
    ReportKnownValues();
}

// Both a positive id and a non-empty key are needed, so an id without a key still counts as not
// activated.
bool ZarniSubDevice::IsActivated() const { return GetDeviceID() > 0 && !GetDeviceKey().empty(); }

bool ZarniSubDevice::IsDeviceOnline() const { return cloud_online_ && host_ && host_->IsGatewayOnline(); }

void ZarniSubDevice::ReSetDeviceId()
{
    // Clearing the id and key makes IsActivated false, so the next ActivateOrCheckTemplate sends a
    // new activation.
    SetDeviceConnectInfo(0, "");
    cloud_online_ = false;
    XLOG_INFO("%s device reset deviceid.", toString().c_str());
}

void ZarniSubDevice::QueryTemplate(bool force)
{
    ZarniProductManager* products = host_ ? host_->GetProductManager() : nullptr;
    if (!products) {
        return;
    }
    // The id is copied out under the lock, and the product manager is called without it. That call
    // may update the id through the reference, and the result is written back afterwards; when two
    // queries overlap, the last write wins.
    uint16_t query_id = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        query_id = template_query_id_;
    }
    products->QueryDeviceProductDatapoints(*this, query_id, force);
    std::lock_guard<std::mutex> guard(mutex_);
    template_query_id_ = query_id;
}

void ZarniSubDevice::CheckDataPointTemplate()
{
    int count = GetDataPointCount();
    // A count of 0 means there is no template yet, so a non-forced query is made; a device that
    // has a template only logs.
    if (count == 0) {
        XLOG_INFO("get datapoint template...mac:%s", GetMacHex().c_str());
        QueryTemplate(false);
        return;
    }
    XLOG_DEBUG("datapoint template is ready.mac:%s,dpcount:%d", GetMacHex().c_str(), count);
}

void ZarniSubDevice::ActivateOrCheckTemplate()
{
    // This is reached from UpdateFromPlugin whenever a plug-in value finds no datapoint.
    if (IsActivated()) {
        CheckDataPointTemplate();
    } else {
        DeviceActivate();
    }
}

void ZarniSubDevice::OnDeviceNameCloudInit()
{
    // The platform names a device by its id: before activation the request
    // would name none, and activation asks again.
    if (!IsActivated()) {
        return;
    }
    ZarniProductManager* products = host_ ? host_->GetProductManager() : nullptr;
    if (products) {
        products->UpdateDeviceCloudName(*this);
    }
}

int ZarniSubDevice::OnDeviceFirmwareCheck(int message_id, int type, int version, int extra)
{
    ZarniProductManager* products = host_ ? host_->GetProductManager() : nullptr;
    // Without a product manager, both firmware calls return ZARNI_ERR_NOT_SUPPORTED.
    return products ? products->CheckDeviceFirmware(*this, message_id, type, version, extra)
                    : ZARNI_ERR_NOT_SUPPORTED;
}

int ZarniSubDevice::OnDeviceFirmwareReport(const Json::Value& report)
{
    ZarniProductManager* products = host_ ? host_->GetProductManager() : nullptr;
    return products ? products->ReportDeviceFirmware(*this, false, report) : ZARNI_ERR_NOT_SUPPORTED;
}
