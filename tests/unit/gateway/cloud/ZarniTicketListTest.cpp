/*
 * Checks how ZarniTicketList issues unique tickets, verifies them against its list and the device
 * id, and deletes them.
 */
#include <set>

#include <gtest/gtest.h>

#include "ZarniTicketList.h"

namespace {

TEST(TicketListTest, NewTicketsAreEightDigitsOfTheTwoDrawsAndNeverRepeat)
{
    ZarniTicketList list;
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t ticket = list.QueryNewTicket();
        EXPECT_GE(ticket, 10000001u);
        EXPECT_LE(ticket, 90009000u);
        // The lower four decimal digits must lie in 1..9000.
        uint32_t second = ticket % 10000;
        EXPECT_GE(second, 1u);
        EXPECT_LE(second, 9000u);
        EXPECT_TRUE(seen.insert(ticket).second) << ticket;
    }
    EXPECT_EQ(2000u, list.GetTickets().size());
}

TEST(TicketListTest, VerifyAcceptsListedTicketsAndTheDeviceIdButNeverZero)
{
    ZarniTicketList list;
    list.SetTickets({12340001, 0});
    EXPECT_TRUE(list.TicketVerify(12340001, 0));
    // A ticket equal to the device id passes even when it is not listed, but zero fails although 0
    // is in the list.
    EXPECT_TRUE(list.TicketVerify(100001, 100001));
    EXPECT_FALSE(list.TicketVerify(0, 0));
    EXPECT_FALSE(list.TicketVerify(12340002, 100001));

    list.DelTicket(12340001);
    EXPECT_FALSE(list.TicketVerify(12340001, 0));
    // Deleting 0 leaves the listed 0 in place.
    list.DelTicket(0);
    EXPECT_EQ(std::vector<uint32_t>{0}, list.GetTickets());
}

TEST(TicketListTest, DeleteRemovesOnlyTheFirstEqualEntry)
{
    ZarniTicketList list;
    list.SetTickets({5, 6, 5});
    list.DelTicket(5);
    EXPECT_EQ((std::vector<uint32_t>{6, 5}), list.GetTickets());
}

} // namespace
