/*
 * Keeps the issued tickets in one vector under one mutex. QueryNewTicket draws a number not yet
 * listed and appends it, DelTicket removes one, TicketVerify checks one, and SetTickets and
 * GetTickets replace or copy the whole list.
 */
#include "ZarniTicketList.h"

#include <algorithm>

#include "ZarniCore_Utils.h"

uint32_t ZarniTicketList::QueryNewTicket()
{
    std::lock_guard<std::mutex> guard(mutex_);
    uint32_t ticket;
    do {
        int first = ZarniCore_Utils::GetRandom(kFirstMin, kFirstMax);
        int second = ZarniCore_Utils::GetRandom(kSecondMin, kSecondMax);
        // Example: first 1234 and second 56 give 12340056; the second part stays below 10000, so
        // the parts do not overlap, and the largest ticket is 90009000.
        ticket = static_cast<uint32_t>(first) * 10000u + static_cast<uint32_t>(second);
    } while (std::find(tickets_.begin(), tickets_.end(), ticket) != tickets_.end());
    tickets_.push_back(ticket);
    return ticket;
}

void ZarniTicketList::DelTicket(uint32_t ticket)
{
    // 0 is never drawn because the second part is at least 1, so it is ignored without taking the
    // lock.
    if (ticket == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = std::find(tickets_.begin(), tickets_.end(), ticket);
    if (found != tickets_.end()) {
        tickets_.erase(found);
    }
}

bool ZarniTicketList::TicketVerify(uint32_t ticket, int device_id)
{
    if (ticket == 0) {
        return false;
    }
    // A positive device id is accepted as a ticket in its own right, checked before the lock.
    if (device_id > 0 && ticket == static_cast<uint32_t>(device_id)) {
        return true;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    return std::find(tickets_.begin(), tickets_.end(), ticket) != tickets_.end();
}

void ZarniTicketList::SetTickets(const std::vector<uint32_t>& tickets)
{
    std::lock_guard<std::mutex> guard(mutex_);
    tickets_ = tickets;
}

std::vector<uint32_t> ZarniTicketList::GetTickets()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return tickets_;
}
