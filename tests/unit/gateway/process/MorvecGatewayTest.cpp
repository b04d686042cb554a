#include <gtest/gtest.h>

#include "MorvecGateway.h"

namespace {

TEST(MorvecGatewayTest, AlarmWordsAreYesUnlessPlainlyNo)
{
    for (const char* yes : {"yes", "TRUE", "on", "1", "maybe"}) {
        EXPECT_TRUE(MorvecGateway::alarmItemStrtoBool(yes)) << yes;
    }
    for (const char* no : {"no", "False", "OFF", "0"}) {
        EXPECT_FALSE(MorvecGateway::alarmItemStrtoBool(no)) << no;
    }
}

TEST(MorvecGatewayTest, AlarmItemMatchesProductIndexAndValuePresence)
{
    _tagProductAlarm item{"prod", 5, 1, true};
    ZarniExport_Device device = {0, "01 02 03 04 05 06", "prod"};
    unsigned char value = 1;
    _tagZarniExport_DataPoint point{5, 1, &value, 1};
    EXPECT_TRUE(MorvecGateway::CheckAlarm(item, device, point));
    _tagZarniExport_DataPoint other_index{6, 1, &value, 1};
    EXPECT_FALSE(MorvecGateway::CheckAlarm(item, device, other_index));
    _tagZarniExport_DataPoint empty{5, 1, nullptr, 0};
    EXPECT_FALSE(MorvecGateway::CheckAlarm(item, device, empty));
    ZarniExport_Device other_product = {0, "01 02 03 04 05 06", "other"};
    EXPECT_FALSE(MorvecGateway::CheckAlarm(item, other_product, point));
}

} // namespace
