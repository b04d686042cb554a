/*
 * Tests ProductTemplate's checks on a product's datapoint template: IsStale on the age of a saved
 * copy in seconds, Parse on whole texts, IsValid on the number of datapoints, and Parse again on
 * arrays that mix usable and unusable elements. Whenever Parse returns false its output must be
 * null, and whenever it returns true the output must not be.
 */
#include <gtest/gtest.h>

#include "ProductTemplate.h"

namespace {

struct AgeCase {
    int64_t age;
    bool stale;
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << "age " << c.age; }

class TemplateAge : public ::testing::TestWithParam<AgeCase> {};

TEST_P(TemplateAge, IsStaleOnlyPastTwoDaysOrWhenSavedInTheFuture)
{
    // A fixed now keeps each age exact; the saved time is now minus age, so a negative age is a
    // save in the future.
    const int64_t now = 1700000000;
    EXPECT_EQ(GetParam().stale, ProductTemplate::IsStale(now, now - GetParam().age));
}

// 172800 seconds is two days: 172799 is still fresh, 172800 and more is stale, and -1 is stale as
// well.
INSTANTIATE_TEST_SUITE_P(Ages, TemplateAge,
                         ::testing::Values(AgeCase{0, false}, AgeCase{172799, false}, AgeCase{172800, true},
                                           AgeCase{1000000, true}, AgeCase{-1, true}));

struct ShapeCase {
    const char* json;
    bool valid;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.json; }

class TemplateShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TemplateShape, OnlyAnArrayOfDatapointObjectsIsATemplate)
{
    Json::Value parsed;
    EXPECT_EQ(GetParam().valid, ProductTemplate::Parse(GetParam().json, parsed)) << GetParam().json;
    EXPECT_EQ(GetParam().valid, !parsed.isNull());
}

// Only a complete JSON array passes, an empty one included and a trailing newline allowed; each
// element here needs an integer index, an integer type and a name, which may be empty. Null, empty
// text, an error object, a text index, a missing name, bare numbers, a fractional type, trailing
// text and an unclosed array all fail.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TemplateShape,
    ::testing::Values(ShapeCase{R"([{"index":1,"type":1,"name":"On"}])", true},
                      ShapeCase{R"([{"index":1,"type":6,"name":"Text","value":"x"},{"index":2,"type":2,"name":""}])",
                                true},
                      ShapeCase{"[]", true}, ShapeCase{"[]\n", true}, ShapeCase{"null", false}, ShapeCase{"", false},
                      ShapeCase{R"({"code":500,"msg":"injected failure"})", false},
                      ShapeCase{R"([{"index":"1","type":1,"name":"On"}])", false},
                      ShapeCase{R"([{"index":1,"type":1}])", false}, ShapeCase{R"([1,2])", false},
                      ShapeCase{R"([{"index":1,"type":1.5,"name":"On"}])", false},
                      ShapeCase{R"([{"index":1,"type":1,"name":"On"}] trailing)", false},
                      ShapeCase{R"([{"index":1,"type":1,"name":"On"})", false}));

TEST(TemplateShapeLimits, RefusesMoreDatapointsThanAnyProductHas)
{
    Json::Value datapoints(Json::arrayValue);
    // The loop appends kMaxDatapoints plus one entries, one over the limit; resizing to
    // kMaxDatapoints drops the last and the same array then passes.
    for (unsigned i = 0; i <= ProductTemplate::kMaxDatapoints; ++i) {
        Json::Value datapoint;
        datapoint["index"] = static_cast<int>(i);
        datapoint["type"] = 1;
        datapoint["name"] = "dp";
        datapoints.append(datapoint);
    }
    EXPECT_FALSE(ProductTemplate::IsValid(datapoints));
    datapoints.resize(ProductTemplate::kMaxDatapoints);
    EXPECT_TRUE(ProductTemplate::IsValid(datapoints));
}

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

// A nameless element, a text index or a bare number is tolerated beside one usable datapoint; an
// array with no usable element fails, unlike the empty array the shape test accepts, and an error
// object inside an array counts as unusable.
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
