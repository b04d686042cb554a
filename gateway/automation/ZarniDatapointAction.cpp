/*
 * Sets datapoints on one device. target_ carries the product id, mac and points, and each method
 * forwards to it, with the JSON writer adding the action type.
 */
#include "ZarniDatapointAction.h"

#include "AutomationCodec.h"
#include "IAutomationHost.h"
#include "XByteBuf.h"

int ZarniDatapointAction::Execute(IAutomationHost& host) const
{
    // The mac reaches the host through AutomationCodec::MacToHex, not in its stored form.
    return host.ExecuteDeviceDataPoints(target_.product_id, AutomationCodec::MacToHex(target_.mac), target_.points);
}

int ZarniDatapointAction::ReadFromXByte(XByteBuf& body)
{
    // The callback reads nothing after the target's fields and returns 0.
    return target_.Read(body, [](XByteBuf&) { return 0; });
}

int ZarniDatapointAction::WriteToXByte(XByteBuf& out) const
{
    return target_.WriteHead(out) | target_.WritePoints(out);
}

int ZarniDatapointAction::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetActionType());
    target_.WriteJson(object);
    return 0;
}

int ZarniDatapointAction::ReadFromJson(const Json::Value& object)
{
    int rc = target_.ReadJsonHead(object);
    // Datapoints are read only once the head is accepted; their absence is not an error.
    if (rc == 0 && object["datapoints"].isArray()) {
        target_.points.ReadFromJson(object["datapoints"]);
    }
    return rc;
}

std::unique_ptr<ZarniBaseAction> ZarniDatapointAction::Clone() const
{
    return std::unique_ptr<ZarniBaseAction>(new ZarniDatapointAction(*this));
}
