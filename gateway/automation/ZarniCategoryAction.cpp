/*
 * Reads, writes and runs a category action: a category id plus, per product id, the datapoints to
 * set on that category's members. The binary and JSON readers build a fresh product map and swap
 * it in only on success, so a failed read leaves the action as it was. Duplicate product ids are
 * merged. Execute hands the whole map to the host in one call.
 */
#include "ZarniCategoryAction.h"

#include "AutomationCodec.h"
#include "IAutomationHost.h"
#include "XByteBuf.h"
#include "ZarniResult.h"

namespace {

// Folds from into into by datapoint index: an index already present takes the new value, and a new
// one is appended as a copy.
void Merge(XDeviceDataPoint& into, const XDeviceDataPoint& from)
{
    for (int i = 0; i < from.GetDataPointCount(); ++i) {
        const XDataPoint* point = from.GetDataPointInVector(i);
        if (XDataPoint* existing = into.GetDataPointByDPIndex(point->GetIndex())) {
            existing->SetValue(point);
        } else {
            into.AddDataPoint(std::make_unique<XDataPoint>(*point));
        }
    }
}

} // namespace

int ZarniCategoryAction::Execute(IAutomationHost& host) const
{
    return host.ExecuteCategoryProductDataPoints(category_id_, products_);
}

int ZarniCategoryAction::ReadProductEntry(XByteBuf& body, std::map<std::string, XDeviceDataPoint>& products)
{
    uint16_t entry_length = body.ReadUInt16();
    // The entry length must fit in what remains, so a short body fails before ReadBytes is
    // reached.
    if (body.HasError() || entry_length > body.Remaining()) {
        return ZARNI_ERR_MALFORMED;
    }
    XByteBuf entry(entry_length, body.ReadBytes(entry_length), nullptr);
    entry.Rewind();
    std::string product_id = entry.ReadUTFByteLen();
    if (entry.HasError()) {
        return ZARNI_ERR_MALFORMED;
    }
    XDeviceDataPoint points;
    // The datapoint block is optional: an entry holding only its product id still adds that
    // product, with no points.
    if (entry.Remaining() > 0) {
        uint16_t points_length = entry.ReadUInt16();
        if (entry.HasError() || points_length > entry.Remaining()) {
            return ZARNI_ERR_MALFORMED;
        }
        XByteBuf block(points_length, entry.ReadBytes(points_length), nullptr);
        block.Rewind();
        int rc = AutomationCodec::ReadDataPointsV2(product_id, block, points);
        if (rc != 0) {
            return rc;
        }
    }
    Merge(products[product_id], points);
    return 0;
}

int ZarniCategoryAction::ReadFromXByte(XByteBuf& body)
{
    uint32_t category_id = body.ReadUInt32();
    uint8_t count = body.ReadByte();
    if (ReadResult(body) != 0) {
        return ReadResult(body);
    }
    std::map<std::string, XDeviceDataPoint> products;
    // count comes from one byte, so at most 255 entries are read, and any failing entry abandons
    // the whole read.
    for (int i = 0; i < count; ++i) {
        int rc = ReadProductEntry(body, products);
        if (rc != 0) {
            return rc;
        }
    }
    category_id_ = category_id;
    products_.swap(products);
    return 0;
}

int ZarniCategoryAction::WriteToXByte(XByteBuf& out) const
{
    if (products_.size() > kMaxProducts) {
        return -1;
    }
    int rc = out.WriteUInt32(category_id_);
    rc |= out.WriteByte(static_cast<uint8_t>(products_.size()));
    for (const auto& [product_id, points] : products_) {
        XByteBuf block;
        if (points.GetDataPointCount() > 0 && points.DeviceDataPointV2(block) < 0) {
            return -1;
        }
        // Entry length is the id bytes, the id's one-byte length, then 2 plus the block when there
        // are points. A 10-byte id with a 20-byte block gives 10 + 1 + 2 + 20 = 33.
        size_t length = product_id.size() + 1 + (block.BufferLen() > 0 ? 2 + block.BufferLen() : 0);
        if (length > 0xFFFF) {
            return -1;
        }
        rc |= out.WriteInt16(static_cast<int16_t>(length));
        rc |= out.WriteUTFOneByteLen(product_id);
        // No points means no block length at all, which the reader sees as nothing left in the
        // entry.
        if (block.BufferLen() > 0) {
            rc |= out.WriteInt16(static_cast<int16_t>(block.BufferLen()));
            rc |= out.WriteBytes(block.BufferPtr(), block.BufferLen());
        }
    }
    return rc;
}

int ZarniCategoryAction::WriteToJson(Json::Value& object) const
{
    object["type"] = static_cast<int>(GetActionType());
    object["category_id"] = category_id_;
    Json::Value products(Json::arrayValue);
    for (const auto& [product_id, points] : products_) {
        Json::Value product;
        product["product_id"] = product_id;
        Json::Value datapoints(Json::arrayValue);
        points.WriteToJson(datapoints);
        product["datapoints"] = datapoints;
        products.append(product);
    }
    object["products"] = products;
    return 0;
}

int ZarniCategoryAction::ReadFromJson(const Json::Value& object)
{
    if (!object.isObject() || !object["category_id"].isUInt()) {
        return ZARNI_ERR_INVALID_PRODUCT_ID;
    }
    std::map<std::string, XDeviceDataPoint> products;
    const Json::Value& list = object["products"];
    if (list.isArray()) {
        for (const Json::Value& element : list) {
            std::string product_id = AutomationCodec::JsonString(element, "product_id");
            // Elements without a product id are skipped rather than refused.
            if (product_id.empty()) {
                continue;
            }
            XDeviceDataPoint points;
            if (element["datapoints"].isArray()) {
                points.ReadFromJson(element["datapoints"]);
            }
            Merge(products[product_id], points);
        }
    }
    // Checked after merging, so duplicate ids count once.
    if (products.size() > kMaxProducts) {
        return ZARNI_ERR_INVALID_PRODUCT_ID;
    }
    category_id_ = object["category_id"].asUInt();
    products_.swap(products);
    return 0;
}

std::unique_ptr<ZarniBaseAction> ZarniCategoryAction::Clone() const
{
    return std::unique_ptr<ZarniBaseAction>(new ZarniCategoryAction(*this));
}
