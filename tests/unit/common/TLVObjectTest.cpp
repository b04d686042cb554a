/*
 * Checks TLVObject::SetValue: an owned value of length 3, length 0 clearing the value to null, and
 * null data with length 2 refused with -1 while the length stays 0.
 */
#include <gtest/gtest.h>

#include "TLVObject.h"

namespace {

TEST(TLVObjectTest, SetValueReplacesAndFrees)
{
    TLVObject object(7);
    ASSERT_EQ(0, object.SetValue(3, "abc", true));
    EXPECT_TRUE(object.OwnsValue());
    EXPECT_EQ(3, object.Length());
    ASSERT_EQ(0, object.SetValue(0, "abc", true));
    EXPECT_EQ(nullptr, object.Value());
    EXPECT_EQ(0, object.Length());
    EXPECT_EQ(-1, object.SetValue(2, nullptr, true));
    EXPECT_EQ(0, object.Length());
}

} // namespace
