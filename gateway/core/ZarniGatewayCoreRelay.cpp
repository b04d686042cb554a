/*
 * Receives gateway-level requests that the cloud relays on the "$q" and "$r" topics, routes them
 * to module or sub-device handling, and publishes to the cloud. SubscribeGatewayCloudTopics
 * subscribes both levels under the gateway's device id. OnInterfaceDeviceRecvUnknownTopic checks
 * the topic's type, the id after its slash and the inner frame head, then hands the inner body on
 * with no app. Module requests not handled here go to the automations when they are not sub-device
 * requests.
 */
#include "ZarniGatewayCore.h"

#include <cstdlib>
#include <cstring>

#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniAutomation.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniGatewayPayload.h"
#include "ZarniGatewayTopicTable.h"

// App requests that the cloud relays: "$q/{id}" (sub-device requests, outer
// type 26) and "$r/{id}" (module requests, outer type 27); answers on
// "$s/{id}" with outer type 28.

namespace {

constexpr const char* kRelayedSubDeviceLevel = "$q";
constexpr const char* kRelayedModuleLevel = "$r";
// Inner frame head: a 16-bit payload type followed by a 16-bit body length.
constexpr int kFrameHead = 4;

// The decimal device id after the first level; -1 when there is none.
int64_t DeviceIdOf(const std::string& topic)
{
    // Examples: "$q/123" gives 123; "$q/" and "$q/12a" give -1; "a/b/1" gives -1 because "b/1" is
    // not all digits.
    const size_t slash = topic.find('/');
    if (slash == std::string::npos || slash + 1 >= topic.size()) {
        return -1;
    }
    const std::string digits = topic.substr(slash + 1);
    // At most ten digits, which always fit in int64_t.
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

} // namespace

void ZarniGatewayCore::SubscribeGatewayCloudTopics()
{
    ZarniDeviceClient* client = GetDeviceClient();
    if (!client) {
        return;
    }
    for (const char* level : {kRelayedSubDeviceLevel, kRelayedModuleLevel}) {
        // Both levels are subscribed with QoS 1 under the gateway's own device id.
        client->SubscribeTopic(ZarniCore_Utils::string_format("%s/%d", level, GetDeviceID()).c_str(), 1);
    }
}

int ZarniGatewayCore::OnInterfaceDeviceRecvUnknownTopic(const char* topic, int payload_type, const unsigned char* body,
                                                        int length)
{
    const std::string name = topic ? topic : "";
    const int type = ZarniGatewayTopicTable::GetGatewayTopicTypeByTopicName(topic);
    if (type == E_GW_TOPIC_UNKNOWN) {
        XLOG_WARN("ZarniGatewayCore get unknown topic type %s", name.c_str());
        return 0;
    }
    // A mismatch is only logged; the topic's own type decides the routing below.
    if (payload_type != type) {
        XLOG_ERROR("ZarniGatewayCore get topic type %d not match topic payload type %d", type, payload_type);
    }
    // Topics for any other device id, or without a valid one, are ignored.
    if (DeviceIdOf(name) != GetDeviceID()) {
        XLOG_ERROR("ZarniGatewayCore::OnInterfaceDeviceRecvUnknownTopic NOT for the GATEWAY");
        return 0;
    }
    if (!body || length <= 0) {
        XLOG_WARN("Topic %d payload is NULL", type);
        return 0;
    }
    XByteBuf in(length, body, nullptr);
    in.Rewind();
    const uint16_t inner_type = in.ReadUInt16();
    const uint16_t inner_length = in.ReadUInt16();
    // The declared length must fit in what follows the head; bytes beyond it are ignored. Example:
    // 10 bytes total leave 6, so an inner length of 6 passes and 7 is rejected.
    if (in.HasError() || inner_length > in.Remaining()) {
        XLOG_WARN("Topic %d payload len %d is invalid", type, in.HasError() ? -1 : inner_length);
        return 0;
    }
    XLOG_DEBUG("ZarniGatewayCore recv payload type %d", inner_type);
    if (type == E_GW_TOPIC_CLOUD_MODULE) {
        // The body starts after the four head bytes; a null app marks the request as coming
        // through the cloud.
        OnRecvTopicModule(nullptr, inner_type, body + kFrameHead, inner_length);
    } else if (type == E_GW_TOPIC_CLOUD_SUBDEVICE) {
        OnRecvTopicSubDevice(nullptr, inner_type, body + kFrameHead, inner_length);
    }
    return 0;
}

void ZarniGatewayCore::OnRecvTopicModule(IZarniLocalApp* app, int payload_type, const unsigned char* payload,
                                         int length)
{
    const char* name = ZarniGatewayPayload::RequestName(payload_type);
    if (name && !ZarniGatewayPayload::IsSubDeviceRequest(payload_type)) {
        XLOG_DEBUG("ZarniGatewayCore recv module payload %s", name);
    }
    if (payload_type == E_GW_PAYLOAD_TRANSPARENT_TOGW) {
        OnRecvTransparentToGW(app, payload, length);
        return;
    }
    if (payload_type == E_GW_PAYLOAD_TRANSPARENT_TOAPP_RESULT) {
        OnRecvTransparentToAppResult(payload, length);
        return;
    }
    // Tag requests are dropped here without an answer or warning.
    if (ZarniGatewayPayload::IsTagRequest(payload_type)) {
        return;
    }
    // The automations serve their own requests, some beyond the named ones.
    ZarniAutomation* automation = GetAutomation();
    XByteBuf answer;
    int answer_type = 0;
    // Sub-device requests never reach the automations; an accepted request is answered with the
    // type the automation chose.
    if (!ZarniGatewayPayload::IsSubDeviceRequest(payload_type) && automation &&
        automation->HandleModuleRequest(payload_type, payload, length, answer, answer_type)) {
        PublishResponse(app, answer, answer_type);
        return;
    }
    // Anything neither handled here nor by an automation is only logged.
    XLOG_WARN("%s(%d) Recv unknown payload_type %d", "OnRecvTopicModule", __LINE__, payload_type);
}

int ZarniGatewayCore::PublishTopicToCloud(const char* topic, int qos, const char* data, unsigned length)
{
    XLOG_DEBUG("PublishTopicToCloud send data len:%u", length);
    ZarniDeviceClient* client = GetDeviceClient();
    if (!client) {
        XLOG_ERROR("ZarniGatewayCore::%s mqttclient not ready", "PublishTopicToCloud");
        return ZARNI_ERR_CLOUD_NOT_CONNECTED;
    }
    // The unsigned length is passed on as int.
    return client->PublishTopic(topic, qos, data, static_cast<int>(length));
}
