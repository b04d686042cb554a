/*
 * Checks the Property store reached through GetInstance, which holds numbers, booleans and text as
 * text and converts them on each read. GetProperty returns 0 when the key exists and 1 when it
 * falls back to the default. The last case has four threads write and read their own keys at the
 * same time.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Property.h"

namespace {

// The store is process-wide and never cleared, so each case uses keys of its
// own.
class PropertyTest : public ::testing::Test {
protected:
    Property* property_ = Property::GetInstance();
};

TEST_F(PropertyTest, AbsentKeyGivesDefaultAndResultOne)
{
    std::string text;
    int number = 0;
    bool flag = false;
    // Each typed overload reports the miss with 1 and writes the default into its output.
    EXPECT_EQ(1, property_->GetProperty("test.absent", text, "fallback"));
    EXPECT_EQ("fallback", text);
    EXPECT_EQ(1, property_->GetProperty("test.absent", number, 42));
    EXPECT_EQ(42, number);
    EXPECT_EQ(1, property_->GetProperty("test.absent", flag, true));
    EXPECT_TRUE(flag);
}

TEST_F(PropertyTest, ValuesAreStoredAsTextAndReadBackByType)
{
    property_->SetProperty("test.port", 23883);
    property_->SetProperty("test.ssl", true);
    property_->SetProperty("test.host", "127.0.0.1");

    std::string text;
    EXPECT_EQ(0, property_->GetProperty("test.port", text, ""));
    // The integer is held in decimal and the boolean as the word true.
    EXPECT_EQ("23883", text);
    EXPECT_EQ(0, property_->GetProperty("test.ssl", text, ""));
    EXPECT_EQ("true", text);

    int port = 0;
    EXPECT_EQ(0, property_->GetProperty("test.port", port, 0));
    EXPECT_EQ(23883, port);
    // An integer read of a non-number is atoi's 0, not the default.
    EXPECT_EQ(0, property_->GetProperty("test.host", port, 7));
    EXPECT_EQ(127, port);
}

TEST_F(PropertyTest, OnlyTheExactTextTrueReadsAsTrue)
{
    bool flag = true;
    // Upper-case TRUE, 1, yes and empty text all read as false, each with result 0 because the key
    // exists.
    for (const char* text : {"TRUE", "1", "yes", ""}) {
        property_->SetProperty("test.flag", text);
        EXPECT_EQ(0, property_->GetProperty("test.flag", flag, true)) << text;
        EXPECT_FALSE(flag) << text;
    }
    property_->SetProperty("test.flag", false);
    property_->GetProperty("test.flag", flag, true);
    EXPECT_FALSE(flag);
}

TEST_F(PropertyTest, SetReplacesAndNullStoresEmpty)
{
    property_->SetProperty("test.replace", "first");
    property_->SetProperty("test.replace", "second");
    std::string text;
    property_->GetProperty("test.replace", text, "");
    EXPECT_EQ("second", text);
    // The cast selects the const char* overload; null is stored as empty text, which still counts
    // as present.
    property_->SetProperty("test.replace", static_cast<const char*>(nullptr));
    EXPECT_EQ(0, property_->GetProperty("test.replace", text, "default"));
    EXPECT_EQ("", text);
}

TEST_F(PropertyTest, ConcurrentWritersAndReadersKeepEveryKey)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 500;
    std::vector<std::thread> threads;
    // Each thread uses its own keys, so each read must see that thread's own write.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kKeys; ++i) {
                std::string key = "test.concurrent." + std::to_string(t) + "." + std::to_string(i);
                property_->SetProperty(key, i);
                int value = -1;
                property_->GetProperty(key, value, -1);
                EXPECT_EQ(i, value);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    int value = -1;
    // The last key of the last thread, thread 3 and index 499, is still held after all threads
    // have joined.
    EXPECT_EQ(0, property_->GetProperty("test.concurrent.3.499", value, -1));
    EXPECT_EQ(499, value);
}

} // namespace
