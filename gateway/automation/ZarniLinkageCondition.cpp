/*
 * Pairs an AutomationDeviceTarget with a one-byte compare method. In binary the method byte sits
 * between the target's head and its datapoints. Reading therefore hands the target a callback that
 * reads that byte partway through, and writing interleaves WriteHead, the byte and WritePoints.
 */
#include "ZarniLinkageCondition.h"

#include "AutomationCodec.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniResult.h"

int ZarniLinkageCondition::ReadFromXByte(XByteBuf& body)
{
    uint8_t compare = 0;
    int rc = target_.Read(body, [&compare](XByteBuf& in) {
        compare = in.ReadByte();
        return in.HasError() ? ZARNI_ERR_MALFORMED : 0;
    });
    // The method is committed only when the whole target read returns 0.
    if (rc == 0) {
        compare_method_ = compare;
    }
    return rc;
}

int ZarniLinkageCondition::WriteToXByte(XByteBuf& out) const
{
    // The three results are ORed, so all three parts are written and any failure gives a nonzero
    // return.
    return target_.WriteHead(out) | out.WriteByte(compare_method_) | target_.WritePoints(out);
}

int ZarniLinkageCondition::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetConditionType());
    object["compare_method"] = static_cast<int>(compare_method_);
    target_.WriteJson(object);
    return 0;
}

int ZarniLinkageCondition::ReadFromJson(const Json::Value& object)
{
    int rc = target_.ReadJsonHead(object);
    if (rc != 0) {
        return rc;
    }
    compare_method_ = static_cast<uint8_t>(AutomationCodec::JsonInt(object, "compare_method"));
    // Datapoints are cleared before the rebuild, so a missing or non-array "datapoints" leaves the
    // target with none and still returns 0.
    target_.points.ClearDataPoint();
    const Json::Value& datapoints = object["datapoints"];
    if (!datapoints.isArray()) {
        return 0;
    }
    for (const Json::Value& element : datapoints) {
        // Entries without index or type, and those AddDataPointFromJson refuses, are logged and
        // skipped; they never fail the read.
        if (!element.isObject() || !element.isMember("index") || !element.isMember("type")) {
            XLOG_ERROR("ZarniLinkageCondition::%s json data have no index and type", "ReadDataPointFromJson");
            continue;
        }
        if (!target_.points.AddDataPointFromJson(element)) {
            XLOG_ERROR("Can not read datapoint from buffer with unknown type.");
        }
    }
    return 0;
}
