#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// The tickets a device has issued to local apps and that were not used yet.
// Tickets are eight-digit numbers drawn from the system's random source, so
// that one cannot be guessed from another. Safe from any thread: the cloud
// verifies on its callback thread while the core issues on its own.
class ZarniTicketList {
public:
    static constexpr int kFirstMin = 1000;
    static constexpr int kFirstMax = 9000;
    static constexpr int kSecondMin = 1;
    static constexpr int kSecondMax = 9000;

    // A new ticket A * 10000 + B (A in 1000..9000, B in 1..9000) that is not
    // in the list; appended and returned.
    uint32_t QueryNewTicket();
    // Removes the first entry equal to the ticket (not 0).
    void DelTicket(uint32_t ticket);
    // The ticket is not 0 and either in the list or equal to the device id.
    bool TicketVerify(uint32_t ticket, int device_id);
    void SetTickets(const std::vector<uint32_t>& tickets);
    std::vector<uint32_t> GetTickets();

private:
    std::mutex mutex_;
    std::vector<uint32_t> tickets_;
};
