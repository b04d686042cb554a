// Feeds untrusted product templates, as the platform answers them and as
// the product store gives them back, to the template reader, then what it
// accepts to the datapoint set of a device that has none yet, as a device
// takes its template. A template that is passed on must read back the same,
// and the datapoint set a device keeps of it (without the elements it cannot
// read) must survive being written and read again whole.
// fuzz-sources: XByteBuf.cpp ZarniByteOrder.cpp ZarniBase64.cpp ZarniCore_Utils.cpp ZarniMD5.cpp ZarniAES.cpp
// fuzz-sources: ZarniRandom.cpp ZarniNetwork.cpp ZarniMemCache.cpp MemPool.cpp XLock.cpp XLog.cpp XLogFile.cpp ZarniResult.cpp
// fuzz-sources: JsonText.cpp gateway/product/ProductTemplate.cpp
// fuzz-sources: gateway/cloud/ZarniCore_DataPoint.cpp gateway/cloud/XDataPoint.cpp gateway/cloud/XDeviceDataPoint.cpp
// fuzz-sources: gateway/cloud/XDataPointJsonText.cpp gateway/cloud/XDataPointWire.cpp
// fuzz-libs: -lcrypto -I/usr/include/jsoncpp -ljsoncpp

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "JsonText.h"
#include "ProductTemplate.h"
#include "XDataPoint.h"
#include "XDeviceDataPoint.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

bool HasShape(const Json::Value& datapoint)
{
    return datapoint.isObject() && datapoint["index"].isInt() && datapoint["type"].isInt() &&
           datapoint["name"].isString();
}

// A template is passed on when it is empty or one of its elements can be
// used; the others are the device's to skip.
void CheckShape(const Json::Value& datapoints)
{
    Check(datapoints.isArray() && datapoints.size() <= ProductTemplate::kMaxDatapoints);
    bool usable = datapoints.empty();
    for (const Json::Value& datapoint : datapoints) {
        usable = usable || HasShape(datapoint);
    }
    Check(usable);
}

std::string ValueOf(const XDataPoint& point)
{
    std::string text;
    point.GetValueString(text);
    return text;
}

// The JSON form carries no names.
bool SameDataPoints(const XDeviceDataPoint& a, const XDeviceDataPoint& b)
{
    if (a.GetDataPointCount() != b.GetDataPointCount()) {
        return false;
    }
    for (int i = 0; i < a.GetDataPointCount(); ++i) {
        const XDataPoint* x = a.GetDataPointInVector(i);
        const XDataPoint* y = b.GetDataPointInVector(i);
        if (x->GetIndex() != y->GetIndex() || x->GetType() != y->GetType() || ValueOf(*x) != ValueOf(*y)) {
            return false;
        }
    }
    return true;
}

void CheckDevice(const Json::Value& datapoints)
{
    XDeviceDataPoint device;
    if (device.ReadTemplateFromJson(datapoints) != 0) {
        Check(device.GetDataPointCount() == 0);
        return;
    }
    Check(device.GetDataPointCount() <= XDeviceDataPoint::kMaxDataPoints);
    Check(device.GetDataPointCount() <= static_cast<int>(datapoints.size()));
    std::set<int> indexes;
    for (int i = 0; i < device.GetDataPointCount(); ++i) {
        indexes.insert(device.GetDataPointInVector(i)->GetIndex());
    }
    Check(static_cast<int>(indexes.size()) == device.GetDataPointCount());

    Json::Value written(Json::arrayValue);
    device.WriteToJson(written);
    XDeviceDataPoint again;
    Check(again.ReadFromJson(written) == 0);
    Check(SameDataPoints(device, again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value datapoints;
    if (!ProductTemplate::Parse(text, datapoints)) {
        Check(datapoints.isNull());
        return 0;
    }
    CheckShape(datapoints);

    // What the product manager stores and hands on.
    const std::string compact = JsonText::Compact(datapoints);
    Json::Value again;
    Check(ProductTemplate::Parse(compact, again) && again == datapoints);

    CheckDevice(datapoints);
    return 0;
}
