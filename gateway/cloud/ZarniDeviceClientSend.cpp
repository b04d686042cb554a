// What the gateway sends the platform: activation, online and offline,
// datapoint reports and their local copy, time and log requests and
// firmware reports, each in the envelope of its topic's type.

#include "ZarniDeviceClient.h"

#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCloudCodec.h"
#include "ZarniCloudEnvelope.h"
#include "ZarniCloudTopic.h"
#include "ZarniCore_Utils.h"

namespace {

// Collects the index of each node of the linked datapoint list, in list order; a null list yields
// an empty vector.
std::vector<int> IndexesOf(const _tagZarniCore_DataPoint* points)
{
    std::vector<int> indexes;
    for (const _tagZarniCore_DataPoint* node = points; node; node = node->next) {
        indexes.push_back(node->index);
    }
    return indexes;
}

} // namespace

// A device id below 1 is rejected before the connection is checked, so with both problems the
// caller sees ZARNI_ERR_NO_DEVICE_ID.
int ZarniDeviceClient::CheckCanSend(int device_id)
{
    if (device_id < 1) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    if (!IsMQTTConnected()) {
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    return 0;
}

// Wraps the body in the envelope for the topic type, then publishes it; an envelope error is
// returned without publishing, and the queued flag goes straight to MQTTPublishBuffer.
int ZarniDeviceClient::PublishBody(const std::string& topic, int type, const XByteBuf& body, int qos, bool queued)
{
    XByteBuf payload;
    int rc = ZarniCloudEnvelope::Pack(type, body.BufferPtr(), body.BufferLen(), payload);
    if (rc != 0) {
        return rc;
    }
    return MQTTPublishBuffer(topic.c_str(), qos, payload.BufferPtr(), payload.BufferLen(), queued);
}

int ZarniDeviceClient::PublishMessage(const char* topic, const void* payload, int length)
{
    // The type comes from the topic name; a null topic counts as unknown, and a type of 0 is
    // refused the same as E_CLOUD_TOPIC_UNKNOWN.
    int type = topic ? GetCloudTopicTypeByTopicName(topic) : E_CLOUD_TOPIC_UNKNOWN;
    if (type == 0 || type == E_CLOUD_TOPIC_UNKNOWN) {
        return ZARNI_ERR_TOPIC_TYPE_UNKNOWN;
    }
    if (length < 0) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // The body is built over the caller's bytes; a zero length gives an empty body, which is still
    // enveloped and sent at QoS 1, not queued.
    XByteBuf body(length, payload, nullptr);
    return PublishBody(topic, type, body, 1, false);
}

// Answers go through PublishMessage, so the topic must name a known type; a failure is logged with
// its result text and returned.
int ZarniDeviceClient::Respond(const std::string& topic, const XByteBuf& body)
{
    int rc = PublishMessage(topic.c_str(), body.BufferPtr(), body.BufferLen());
    if (rc != 0) {
        XLOG_ERROR("%s answer on %s failed %d %s", ToString().c_str(), topic.c_str(), rc, ZarniResultText(rc));
    }
    return rc;
}

// A publish on a device-online topic whose name yields a device id first starts watching that
// device; every topic is then passed unchanged to the base publish.
int ZarniDeviceClient::PublishTopic(const char* topic, int qos, const void* payload, int length)
{
    int device_id = 0;
    if (topic && GetCloudTopicTypeByTopicName(topic) == E_CLOUD_TOPIC_DEVICE_ONLINE &&
        GetDeviceIDFromCloudTopicName(topic, device_id) == 0) {
        WatchDevice(device_id);
    }
    return ZarniMQTTClient::PublishTopic(topic, qos, payload, length);
}

int ZarniDeviceClient::CloudActivate()
{
    if (mac_.empty()) {
        XLOG_ERROR("%s Activation MAC error!code:%d", ToString().c_str(), ZARNI_ERR_BAD_ARGUMENT);
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    ZarniActivationRequest request;
    request.productId = product_id_;
    request.mac = mac_;
    request.softwareVersion = software_version_;
    request.secondVersion = second_version_;
    request.serialNumber = serial_number_;
    XByteBuf body;
    int rc = ZarniCloudCodec::BuildActivationRequest(request, body);
    if (rc != 0) {
        return rc;
    }
    XLOG_INFO("%s Activation data %s", ToString().c_str(), body.GetBufferHex().c_str());
    // The activation topic is formatted without a device id, and the request is sent at QoS 1 and
    // queued.
    return PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_ACTIVATION), E_CLOUD_TOPIC_ACTIVATION, body, 1, true);
}

int ZarniDeviceClient::CloudOnline(int device_id)
{
    if (device_id < 1) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    // Stores the new id and takes the old one in one atomic step; a change from an earlier
    // positive id is only warned about, and the new id is kept.
    int previous = device_id_.exchange(device_id);
    if (previous > 0 && previous != device_id) {
        XLOG_WARN("device id changed %d to %d", previous, device_id);
    }
    WatchDevice(device_id);
    // Watching and the log-switch request come before the online state is built; their results are
    // not checked, so a failed log-switch does not stop the online publish.
    PublishSwitchCloudLog(device_id);
    XByteBuf payload;
    int rc = ZarniCloudCodec::BuildDeviceState(E_CLOUD_TOPIC_DEVICE_ONLINE, payload);
    if (rc != 0) {
        return rc;
    }
    // Online goes at QoS 0, offline below at QoS 1; both are queued.
    return MQTTPublishBuffer(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_ONLINE, device_id).c_str(), 0,
                             payload.BufferPtr(), payload.BufferLen(), true);
}

int ZarniDeviceClient::CloudOffline()
{
    // Uses the id last stored by CloudOnline; before any online call it is below 1 and nothing is
    // sent.
    int device_id = device_id_;
    if (device_id < 1) {
        return ZARNI_ERR_NO_DEVICE_ID;
    }
    XByteBuf payload;
    int rc = ZarniCloudCodec::BuildDeviceState(E_CLOUD_TOPIC_DEVICE_OFFLINE, payload);
    if (rc != 0) {
        return rc;
    }
    return MQTTPublishBuffer(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_OFFLINE, device_id).c_str(), 1,
                             payload.BufferPtr(), payload.BufferLen(), true);
}

// Merges the list into the stored datapoints under points_mutex_, which every access to
// data_points_ here takes.
int ZarniDeviceClient::BuildDataPointFromList(const _tagZarniCore_DataPoint* points)
{
    std::lock_guard<std::mutex> guard(points_mutex_);
    return data_points_.BuildDataPointFromList(points);
}

// Returns a copy made under the lock, so the caller reads it without holding points_mutex_.
XDeviceDataPoint ZarniDeviceClient::GetDataPoints()
{
    std::lock_guard<std::mutex> guard(points_mutex_);
    return data_points_;
}

// Encodes, from the stored values, only the indexes present in the list, so BuildDataPointFromList
// must run first for new values to appear.
int ZarniDeviceClient::WriteReportBlock(const _tagZarniCore_DataPoint* points, uint64_t time_ms, XByteBuf& out)
{
    std::vector<int> indexes = IndexesOf(points);
    if (indexes.empty()) {
        return ZARNI_ERR_EMPTY_BLOCK;
    }
    // The datapoint and V2 flags are always set; the time flag only for a nonzero time, so time_ms
    // 0 sends no timestamp.
    uint8_t flag = E_DP_FLAG_DATAPOINTS | E_DP_FLAG_V2;
    if (time_ms != 0) {
        flag |= E_DP_FLAG_TIME;
    }
    std::lock_guard<std::mutex> guard(points_mutex_);
    int rc = data_points_.DeviceDataPointV2WithFlagTime(flag, indexes, out, time_ms);
    // Non-negative encoder results count as success and become 0; only negative codes pass
    // through.
    return rc < 0 ? rc : 0;
}

int ZarniDeviceClient::UpdateDataPoints(const _tagZarniCore_DataPoint* points, uint64_t time_ms)
{
    // Values are stored before the send checks, so they are kept even when there is no device id
    // or no cloud connection.
    int rc = BuildDataPointFromList(points);
    if (rc != 0) {
        return rc;
    }
    // The id is read once so the check and the topic use the same value.
    int device_id = device_id_;
    rc = CheckCanSend(device_id);
    if (rc != 0) {
        return rc;
    }
    XByteBuf block;
    rc = WriteReportBlock(points, time_ms, block);
    if (rc != 0) {
        return rc;
    }
    XLOG_DEBUG("%s CLOUD UpdateDataPoints %s", ToString().c_str(), block.GetBufferHex().c_str());
    // Datapoint reports go at QoS 0 and are not queued.
    rc = PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, device_id),
                     E_CLOUD_TOPIC_DEVICE_DATAPOINT_REPORT, block, 0, false);
    if (rc == 0) {
        XLOG_DEBUG("Sent datapoint buffer : %s", block.GetBufferHex().c_str());
    }
    return rc;
}

// The local copy is a 32-bit tick count followed by the same report block as the cloud one.
int ZarniDeviceClient::LocalUpdateDataPoints(const _tagZarniCore_DataPoint* points, uint64_t time_ms)
{
    int rc = BuildDataPointFromList(points);
    if (rc != 0) {
        return rc;
    }
    XByteBuf payload;
    // A failed tick write returns -1 rather than a named code.
    if (payload.WriteUInt32(ZarniCore_Utils::GetNowTicks()) != 0) {
        return -1;
    }
    rc = WriteReportBlock(points, time_ms, payload);
    if (rc != 0) {
        return rc;
    }
    // With no local side attached the values are still stored and encoded, nothing is sent, and 0
    // is returned.
    IZarniLocalDeviceSide* side = local_side_.load();
    if (!side) {
        return 0;
    }
    XLOG_DEBUG("%s LocalUpdateDataPoints %s", ToString().c_str(), payload.GetBufferHex().c_str());
    return side->PublishSessionTopic(kLocalSyncTopic, 1, payload.BufferPtr(), payload.BufferLen());
}

int ZarniDeviceClient::SyncDataPoint(const _tagZarniCore_DataPoint* points, uint64_t time_ms)
{
    // Both sends always run and the cloud result takes precedence: cloud not connected and local
    // success returns ZARNI_ERR_CLOUD_NOT_CONNECTED; the local result is returned only after a
    // cloud success.
    int cloud = UpdateDataPoints(points, time_ms);
    int local = LocalUpdateDataPoints(points, time_ms);
    return cloud != 0 ? cloud : local;
}

// With no callback registered the set is reported as handled with 0.
int ZarniDeviceClient::DoDeviceDataPointSet(bool gateway, const _tagZarniCore_DataPoint* points)
{
    IZarniDeviceCallback* callback = callback_.load();
    return callback ? callback->OnInterfaceDeviceDataPointSet(gateway, points) : 0;
}

int ZarniDeviceClient::PublishGetCloudTime(int device_id)
{
    int rc = CheckCanSend(device_id);
    if (rc != 0) {
        return rc;
    }
    XByteBuf body;
    // The time request has no payload and goes on the sys-event topic without the device id, at
    // QoS 0 and unqueued; the device id only gates the send.
    rc = ZarniCloudCodec::BuildSysEvent(ZarniCloudCodec::E_SYS_EVENT_TIME_REQUEST, nullptr, 0, body);
    if (rc == 0) {
        XLOG_INFO("ZarniDeviceClient::PublishGetCloudTime Req!");
        rc = PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_SYS_EVENT), E_CLOUD_TOPIC_SYS_EVENT, body, 0, false);
    }
    if (rc != 0) {
        XLOG_ERROR("ZarniDeviceClient::PublishGetCloudTime MQTTPublishBuffer failed %d", rc);
    }
    return rc;
}

int ZarniDeviceClient::GetCloudServerTime(int device_id) { return PublishGetCloudTime(device_id); }

int ZarniDeviceClient::PublishSwitchCloudLog(int device_id)
{
    int rc = CheckCanSend(device_id);
    if (rc != 0) {
        return rc;
    }
    XByteBuf body;
    rc = ZarniCloudCodec::BuildLogSwitch(body);
    if (rc == 0) {
        XLOG_INFO("ZarniDeviceClient::PublishSwitchCloudLog Req!");
        // Unlike the time request, the log-switch topic carries the device id and is queued.
        rc = PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_LOG_SWITCH, device_id), E_CLOUD_TOPIC_LOG_SWITCH, body,
                         0, true);
    }
    if (rc != 0) {
        XLOG_ERROR("ZarniDeviceClient::PublishSwitchCloudLog MQTTPublishBuffer failed %d", rc);
    }
    return rc;
}

int ZarniDeviceClient::SetCloudLogSwitch(int device_id) { return PublishSwitchCloudLog(device_id); }

// The upgrade report goes on the sys-event topic at QoS 1, unqueued; a build or publish failure is
// logged and returned, and success returns 0.
int ZarniDeviceClient::PublishWIFIUpgradeComplete(int device_id, int firmware_type, int old_version, int new_version)
{
    int rc = CheckCanSend(device_id);
    if (rc != 0) {
        return rc;
    }
    XByteBuf body;
    rc = ZarniCloudCodec::BuildUpgradeReport(device_id, firmware_type, old_version, new_version, body);
    if (rc == 0) {
        rc = PublishBody(ZarniCloudTopic::Format(E_CLOUD_TOPIC_SYS_EVENT), E_CLOUD_TOPIC_SYS_EVENT, body, 1, false);
    }
    if (rc != 0) {
        XLOG_ERROR("Publish WIFI Upgrade Complete,MQTTPublishBuffer failed %d", rc);
        return rc;
    }
    XLOG_INFO("Publish WIFI Upgrade Complete Suc!MQTTPublishBuffer msgid %d", rc);
    return 0;
}

int ZarniDeviceClient::ReportFirmwareUpgrade(int device_id, int firmware_type, int old_version, int new_version)
{
    return PublishWIFIUpgradeComplete(device_id, firmware_type, old_version, new_version);
}
