#include <gtest/gtest.h>

#include "ProductTemplate.h"

namespace {

struct PartsCase {
    const char* name;
    const char* json;
    bool valid;
};

class TemplatePartsTest : public ::testing::TestWithParam<PartsCase> {};

// One element a device cannot read must not cost the product its whole
// template; an array without a single datapoint is still no template.
TEST_P(TemplatePartsTest, ATemplateNeedsOneDatapointNotOnlyDatapoints)
{
    Json::Value parsed;
    EXPECT_EQ(GetParam().valid, ProductTemplate::Parse(GetParam().json, parsed));
    EXPECT_EQ(GetParam().valid, !parsed.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Templates, TemplatePartsTest,
    ::testing::Values(
        PartsCase{"NamelessBesideAGoodOne", R"([{"index":1,"type":1,"name":"On"},{"index":2,"type":1}])", true},
        PartsCase{"TextIndexBesideAGoodOne", R"([{"index":"1","type":1,"name":"On"},{"index":2,"type":2,"name":""}])",
                  true},
        PartsCase{"NumberBesideAGoodOne", R"([7,{"index":2,"type":2,"name":"Level"}])", true},
        PartsCase{"OnlyUnusableElements", R"([7,{"index":2,"type":2},"x"])", false},
        PartsCase{"ErrorObjectInAnArray", R"([{"code":500,"msg":"injected failure"}])", false}),
    [](const ::testing::TestParamInfo<PartsCase>& info) { return info.param.name; });

} // namespace
