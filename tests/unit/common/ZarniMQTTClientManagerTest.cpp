/*
 * Checks how ZarniMQTTClientManager numbers, finds and destroys clients. Numbers start at 1001,
 * wrap after kLastClientNumber and skip any number still held, and lookups or destroys of unknown
 * numbers report kNotFound.
 */
#include <gtest/gtest.h>

#include "IZarniMQTTClient.h"
#include "ZarniMQTTClientManager.h"

namespace {

TEST(ZarniMQTTClientManagerTest, NumbersWrapTo1001AndSkipNumbersInUse)
{
    ZarniMQTTClientManager manager;
    int first = manager.ZarniCore_QueryZarniMQTTClient("tcp://127.0.0.1:1", "id", "", "");
    EXPECT_EQ(1001, first);
    EXPECT_EQ(1002, manager.GenZarniClientID());
    int number = 0;
    // Draws numbers up to the last one so the next draw has to wrap; these draws register no
    // client.
    while (number != ZarniMQTTClientManager::kLastClientNumber) {
        number = manager.GenZarniClientID();
    }
    // 1001 is still held by the first client.
    EXPECT_EQ(1002, manager.GenZarniClientID());
    EXPECT_EQ(0, manager.ZarniCore_DestroyZarniMQTTClient(first));
    // The count is 0 after destroying the one queried client, so the numbers from GenZarniClientID
    // added no clients.
    EXPECT_EQ(0, manager.GetClientCount());
}

TEST(ZarniMQTTClientManagerTest, FindsAndDestroysClientsByNumber)
{
    ZarniMQTTClientManager manager;
    int a = manager.ZarniCore_QueryZarniMQTTClient("tcp://127.0.0.1:1", "a", "", "");
    int b = manager.ZarniCore_QueryZarniMQTTClient("tcp://127.0.0.1:1", "b", "", "");
    IZarniMQTTClient* found = nullptr;
    EXPECT_EQ(0, manager.ZarniCore_QueryZarniMQTTClientInterface(b, &found));
    EXPECT_EQ(manager.GetZarniMQTTClient(b), found);
    // A failed lookup also clears the out pointer, as the next check shows.
    EXPECT_EQ(ZarniMQTTClientManager::kNotFound, manager.ZarniCore_QueryZarniMQTTClientInterface(9999, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(0, manager.ZarniCore_DestroyZarniMQTTClient(a));
    EXPECT_EQ(ZarniMQTTClientManager::kNotFound, manager.ZarniCore_DestroyZarniMQTTClient(a));
    EXPECT_EQ(nullptr, manager.GetZarniMQTTClient(a));
    EXPECT_NE(nullptr, manager.GetZarniMQTTClient(b));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager.AddZarniMQTTClient(nullptr));
}

} // namespace
