/*
 * Carries out the keeper's decisions on state guarded by mutex_: the reference times of the
 * periodic request and of the 5-s pass, the held tokens with their counted-down validity, and the
 * in-flight mark with its start time. Tick and TokenForConfig set that mark when they tell the
 * caller to start a request. OnArrived, OnFailed or OnNotStarted must clear it; until one of them
 * does, MayStart refuses new starts for kLostAfter seconds.
 */
#include "SEPTokenKeeper.h"

#include "ZarniCore_Utils.h"

namespace {

int64_t SystemSeconds() { return ZarniCore_Utils::GetSecondsFrom1970(); }

} // namespace

SEPTokenKeeper::SEPTokenKeeper(Clock clock) : clock_(clock ? std::move(clock) : Clock(SystemSeconds))
{
    // Both times start at construction, so the first periodic request falls due 5400 s later and
    // the first pass 5 s later.
    last_request_ = clock_();
    last_tick_ = last_request_;
}

SEPTokenKeeper::Step SEPTokenKeeper::Tick()
{
    // The clock is read before locking, so it never runs under mutex_.
    const int64_t now = clock_();
    std::lock_guard<std::mutex> guard(mutex_);
    // A clock set back would otherwise hold the timer still until it caught
    // up again.
    if (now < last_request_) {
        last_request_ = now;
    }
    if (now < last_tick_) {
        last_tick_ = now;
    }
    Step step;
    // Left due while a request is in flight, so that it follows that one.
    if (now - last_request_ >= kRequestPeriod && MayStart(now)) {
        last_request_ = now;
        step.start = refresh_.empty() ? Start::kRequest : Start::kRefresh;
        step.refresh_token = refresh_;
        MarkStarted(now);
    }
    if (now - last_tick_ >= kTickPeriod) {
        last_tick_ = now;
        if (!refresh_.empty()) {
            // Each pass takes off one period, however long the pass actually took. For example,
            // expire_in 3600 falls below 600 at the 601st pass, about 3005 s on, and a full
            // request follows rather than a refresh.
            validity_ -= static_cast<int>(kTickPeriod);
        }
        if (!refresh_.empty() && validity_ < kRenewBelow && step.start == Start::kNone && MayStart(now)) {
            step.start = Start::kRequest;
            MarkStarted(now);
        }
    }
    return step;
}

bool SEPTokenKeeper::TokenForConfig(Token& token, bool& start_request)
{
    const int64_t now = clock_();
    std::lock_guard<std::mutex> guard(mutex_);
    start_request = false;
    if (!access_.empty()) {
        token.access = access_;
        token.validity = validity_;
        return true;
    }
    if (MayStart(now)) {
        MarkStarted(now);
        start_request = true;
    }
    return false;
}

void SEPTokenKeeper::OnArrived(const std::string& access, const std::string& refresh, int expire_in)
{
    std::lock_guard<std::mutex> guard(mutex_);
    access_ = access;
    refresh_ = refresh;
    validity_ = expire_in;
    in_flight_ = false;
}

void SEPTokenKeeper::OnFailed()
{
    std::lock_guard<std::mutex> guard(mutex_);
    in_flight_ = false;
}

void SEPTokenKeeper::OnNotStarted() { OnFailed(); }

bool SEPTokenKeeper::IsInFlight() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return in_flight_;
}

SEPTokenKeeper::Token SEPTokenKeeper::Current() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return Token{access_, validity_};
}

bool SEPTokenKeeper::HasRefreshToken() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return !refresh_.empty();
}

bool SEPTokenKeeper::MayStart(int64_t now)
{
    // A now earlier than the start also frees the slot, since the time waited cannot be measured.
    return !in_flight_ || now - in_flight_since_ >= kLostAfter || now < in_flight_since_;
}

void SEPTokenKeeper::MarkStarted(int64_t now)
{
    in_flight_ = true;
    in_flight_since_ = now;
}
