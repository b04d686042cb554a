#include <gtest/gtest.h>

#include "RecordingHost.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"
#include "ZarniSubDevice.h"

namespace {

const char* const kProduct = "switch-product-2";
const char* const kMac = "A1B2C3D4E5F7";

class SubDeviceTemplateTest : public ::testing::Test {
protected:
    void GiveTemplate(const char* json)
    {
        ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_PRODUCT_DATAPOINTS, const_cast<char*>(kProduct),
                                                      const_cast<char*>(json), const_cast<char*>(kMac));
    }

    RecordingHost host_;
    ZarniSubDevice device_{&host_, nullptr, kProduct, kMac};
};

// The platform lists a datapoint of a type this gateway does not know: the
// device still gets the datapoints it can use, and a value held for one of
// them before the template came is applied.
TEST_F(SubDeviceTemplateTest, ElementOfAnUnknownTypeCostsOnlyThatDatapoint)
{
    int index = -1;
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdateWithName("power", "true", index));
    GiveTemplate(R"([{"index":1,"type":1,"name":"power"},{"index":2,"type":42,"name":"future"},)"
                 R"({"index":3,"type":6,"name":"label"}])");
    ASSERT_EQ(2, device_.GetDataPointCount());
    XDeviceDataPoint copy = device_.CopyDataPoints();
    ASSERT_NE(nullptr, copy.GetDataPointByDPIndex(1));
    EXPECT_TRUE(copy.GetDataPointByDPIndex(1)->GetBoolValue());
    EXPECT_EQ(nullptr, copy.GetDataPointByDPIndex(2));
    EXPECT_EQ(E_TYPE_STRING, copy.GetDataPointByDPIndex(3)->GetType());
}

TEST_F(SubDeviceTemplateTest, TemplateOfNothingReadableLeavesTheDeviceWaiting)
{
    GiveTemplate(R"([{"index":2,"type":42,"name":"future"}])");
    EXPECT_EQ(0, device_.GetDataPointCount());
    GiveTemplate(R"([{"index":1,"type":1,"name":"power"}])");
    EXPECT_EQ(1, device_.GetDataPointCount());
}

} // namespace
