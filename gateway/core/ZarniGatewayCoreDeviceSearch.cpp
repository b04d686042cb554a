// The search request: its items, the plug-ins' search, and the window of
// sub-devices it answers with.

#include <set>

#include <json/json.h>

#include "PTPManager.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniGatewayCore.h"
#include "ZarniSubDevice.h"

namespace {

// Format argument given to WriteToBuffer for each listed device, the same format the devices-get
// answer uses.
constexpr int kEntryFormat = 2;
// Delay passed with the activate-again message posted for a sub-device that has no device id yet.
constexpr int kActivationRetryDelayMs = 100;

// A search payload is a run of items, each a tag byte, a 2-byte length and a value. ReadItem
// decides which lengths each tag accepts.
enum SearchTag {
    kTagFlag = 1,
    kTagWindow = 2,
    kTagPluginText = 3,
    kTagQuery = 255,
};

// StartAndList and Start start the plug-in search; Stop and StopAndList stop it. Only Start and
// Stop answer without listing devices. List, and any value outside this set, lists devices without
// starting or stopping anything.
enum SearchFlag {
    kFlagStartAndList = 0,
    kFlagList = 1,
    kFlagStart = 2,
    kFlagStop = 3,
    kFlagStopAndList = 4,
};

// The defaults list every device. Offset and limit of 0 mean no window, and empty sets mean no
// product filter.
struct SearchRequest {
    int flag = kFlagList;
    int offset = 0;
    int limit = 0;
    std::string plugin_text;
    std::set<std::string> include;
    std::set<std::string> exclude;
};

// Only string members of a "dpid" array are taken. A missing or non-array "dpid" leaves the set
// unchanged.
void ReadProductIds(const Json::Value& holder, const char* log, std::set<std::string>& out)
{
    const Json::Value& ids = holder["dpid"];
    if (!ids.isArray()) {
        return;
    }
    for (const Json::Value& id : ids) {
        if (id.isString()) {
            XLOG_DEBUG(log, id.asCString());
            out.insert(id.asString());
        }
    }
}

// Text that does not parse, or that is not a JSON object, changes nothing. Integer "lim" and "oft"
// override any window item read earlier, and a later window item overrides them in turn. "f" is
// only logged and never sets the flag. For example, {"lim":10,"oft":20,"not":{"dpid":["x"]}} gives
// limit 10, offset 20 and excludes product "x".
void ReadQuery(const std::string& text, SearchRequest& request)
{
    XLOG_DEBUG("DeviceSearch query params %d", static_cast<int>(text.size()));
    XLOG_DEBUG("DeviceSearch queryParamsData:%s", text.c_str());
    Json::Value query;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &query, &errors) || !query.isObject()) {
        return;
    }
    if (query["lim"].isInt()) {
        request.limit = query["lim"].asInt();
    }
    if (query["oft"].isInt()) {
        request.offset = query["oft"].asInt();
    }
    XLOG_DEBUG("DeviceSearch queryParams limit:%d offset:%d flag:%d", request.limit, request.offset,
               query["f"].isInt() ? query["f"].asInt() : 0);
    if (query["par"].isObject()) {
        ReadProductIds(query["par"], "DeviceSearch queryParams pid:%s", request.include);
    }
    if (query["not"].isObject()) {
        ReadProductIds(query["not"], "DeviceSearch queryParams not pid:%s", request.exclude);
    }
}

// One item's value, read by the item's whole length.
void ReadItem(int tag, XByteBuf& value, SearchRequest& request)
{
    // A flag item must be exactly 1 byte and a window item exactly 4 bytes (offset, then limit, as
    // two 16-bit values). Text items need at least 2 bytes. An item with any other length, or an
    // unknown tag, is ignored.
    const int length = value.Remaining();
    if (tag == kTagFlag && length == 1) {
        request.flag = value.ReadByte();
        XLOG_DEBUG("DeviceSearch flag:%d", request.flag);
    } else if (tag == kTagWindow && length == 4) {
        request.offset = value.ReadUInt16();
        request.limit = value.ReadUInt16();
        XLOG_DEBUG("DeviceSearch offset:%d,limit:%d", request.offset, request.limit);
    } else if (tag == kTagPluginText && length >= 2) {
        const std::string text = value.ReadUTF();
        if (!value.HasError()) {
            request.plugin_text = text;
            XLOG_DEBUG("DeviceSearch ptpcontent:%s", text.c_str());
        }
    } else if (tag == kTagQuery && length >= 2) {
        const std::string text = value.ReadUTF();
        if (!value.HasError()) {
            ReadQuery(text, request);
        }
    }
}

SearchRequest ReadSearch(XByteBuf& in)
{
    SearchRequest request;
    // Fewer than 3 bytes cannot hold a tag and a length, so trailing bytes are dropped. The loop
    // stops at the first item whose length runs past the payload.
    while (in.Remaining() >= 3) {
        const int tag = in.ReadByte();
        const int length = in.ReadUInt16();
        if (in.HasError() || length > in.Remaining()) {
            break;
        }
        // Each value gets its own buffer bounded by the item length, so ReadItem cannot read into
        // the next item.
        XByteBuf value(length, in.ReadBytes(length), nullptr);
        value.Rewind();
        ReadItem(tag, value, request);
    }
    return request;
}

// The exclude set always wins. A non-empty include set acts as an allow-list. For example, with
// include {A} and exclude {}, product B is excluded; with include {A} and exclude {A}, A is
// excluded.
bool Excluded(const SearchRequest& request, const std::string& product_id)
{
    return request.exclude.count(product_id) > 0 ||
           (!request.include.empty() && request.include.count(product_id) == 0);
}

} // namespace

void ZarniGatewayCore::ProcessTopicDeviceSearch(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out)
{
    const SearchRequest request = ReadSearch(in);
    PTPManager* ptp = ptp_.load();
    // A search started or stopped with no plug-in text passes "{}" to the PTPManager.
    if (ptp && (request.flag == kFlagStartAndList || request.flag == kFlagStart)) {
        const std::string text = request.plugin_text.empty() ? "{}" : request.plugin_text;
        ptp->StartSearchDevice(static_cast<int>(text.size()), text.c_str());
    } else if (ptp && (request.flag == kFlagStop || request.flag == kFlagStopAndList)) {
        const std::string text = request.plugin_text.empty() ? "{}" : request.plugin_text;
        ptp->StopSearchDevice(static_cast<int>(text.size()), text.c_str());
    }
    // The head is written inline, and the result is always 0.
    out.WriteUInt32(message_id);
    out.WriteInt16(static_cast<int16_t>(sequence));
    out.WriteByte(0);
    if (request.flag == kFlagStart || request.flag == kFlagStop) {
        out.WriteInt16(0);
        return;
    }
    const std::vector<DevicePtr> devices = sub_devices_.GetSubDevices();
    // A zero count is written first, and its position is kept so it can be overwritten after the
    // loop. The offset is then restored to the end so later writes append. The count written is
    // found: every non-null device, counted before filtering and windowing. With 10 devices, 2
    // excluded, offset 3 and limit 4, positions 1–3 are skipped, 4–7 are written and 8 is skipped.
    // The count field says 10 while 4 entries follow.
    const int count_at = out.BufferLen();
    out.WriteInt16(0);
    int found = 0;
    int position = 0;
    int written = 0;
    for (const DevicePtr& device : devices) {
        if (!device) {
            continue;
        }
        ++found;
        // Runs for every non-null device before the filter, so excluded devices are retried too.
        RetryActivationOnSearch(device);
        if (Excluded(request, device->GetProductID())) {
            XLOG_DEBUG("DeviceSearch queryParams not contain pid:%s", device->GetProductID().c_str());
            continue;
        }
        ++position;
        if (request.offset > 0 && position <= request.offset) {
            XLOG_DEBUG("DeviceSearch queryParams not reach offset:%d", request.offset);
            continue;
        }
        // Continues rather than breaks, so found keeps counting and the activation retry reaches
        // every device.
        if (request.limit > 0 && written >= request.limit) {
            XLOG_DEBUG("DeviceSearch queryParams reach limit:%d", request.limit);
            continue;
        }
        device->WriteToBuffer(out, kEntryFormat);
        ++written;
    }
    const int end = out.BufferLen();
    out.SetOffset(count_at);
    out.WriteInt16(static_cast<int16_t>(found));
    out.SetOffset(end);
}

// A device the platform has not activated yet is tried again.
void ZarniGatewayCore::RetryActivationOnSearch(const DevicePtr& device)
{
    // Only a device with device id 0 and try state 0 is retried. State 1 is set before posting, so
    // a later search finds it already set and posts nothing more.
    if (device->GetDeviceID() != 0 || device->GetSubDeviceTryActiveState() != 0) {
        return;
    }
    device->SetSubDeviceTryActiveState(1);
    PostSubDeviceMessage(kMsgSubDeviceActivateAgain, device, kActivationRetryDelayMs);
}
