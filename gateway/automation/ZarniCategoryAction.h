#pragma once

#include <map>
#include <string>

#include "XDeviceDataPoint.h"
#include "ZarniBaseAction.h"

// Kind 2: sets datapoints on every member of a category, per product.
class ZarniCategoryAction : public ZarniBaseAction {
public:
    // The product count travels in one byte.
    static constexpr size_t kMaxProducts = 255;

    ZarniCategoryAction() : ZarniBaseAction(E_ACTION_CATEGORY) {}

    int Execute(IAutomationHost& host) const override;
    int ReadFromXByte(XByteBuf& body) override;
    int WriteToXByte(XByteBuf& out) const override;
    int WriteToJson(Json::Value& object) const override;
    int ReadFromJson(const Json::Value& object) override;
    std::unique_ptr<ZarniBaseAction> Clone() const override;

    unsigned GetCategoryID() const { return category_id_; }
    const std::map<std::string, XDeviceDataPoint>& GetProducts() const { return products_; }

    // One product entry of the binary form (also the body of an app's
    // category datapoint set): entry length, product id, datapoint length
    // and V2 entries within it. Entries of a product already in products
    // are merged into it. 0, or ZARNI_ERR_MALFORMED.
    static int ReadProductEntry(XByteBuf& body, std::map<std::string, XDeviceDataPoint>& products);

private:
    ZarniCategoryAction(const ZarniCategoryAction&) = default;

    unsigned category_id_ = 0;
    std::map<std::string, XDeviceDataPoint> products_;
};
