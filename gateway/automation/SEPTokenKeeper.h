#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The scene access token that the gateway hands to the scene engine, and
// the timer that keeps it fresh: a full token request whenever less than
// 600 s of validity remain (checked every 5 s), and a refresh, or a request
// when no refresh token is held, every 5400 s. The keeper only decides; the
// caller starts the request it is told to start and reports the outcome.
//
// At most one request is in flight: a step that would start a second one
// while the first is unanswered starts none. A request unanswered for
// kLostAfter seconds counts as lost, so that a dropped answer never stops
// the renewal for good.
//
// Thread-safe: every member is read and written under one lock, so no
// thread ever sees half of a token replaced by another.
class SEPTokenKeeper {
public:
    // Seconds since 1970.
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kRequestPeriod = 5400;
    static constexpr int64_t kTickPeriod = 5;
    static constexpr int kRenewBelow = 600;
    static constexpr int kInitialValidity = 600;
    // Well past the HTTP client's own 30-s time-out.
    static constexpr int64_t kLostAfter = 60;

    enum class Start {
        kNone,
        kRequest,
        kRefresh,
    };
    struct Step {
        Start start = Start::kNone;
        // The refresh token to send with kRefresh.
        std::string refresh_token;
    };
    struct Token {
        std::string access;
        int validity = 0;
    };

    // The system clock when clock is empty; the times start at its now.
    explicit SEPTokenKeeper(Clock clock = Clock());

    // One pass of the timer: what to start now, if anything. A step that
    // starts something marks it in flight.
    Step Tick();
    // A configuration request that asks for a token: true with the token
    // held. Otherwise false, and start_request tells whether the caller is
    // to start the request (marked in flight) or one is already under way.
    bool TokenForConfig(Token& token, bool& start_request);
    // The platform's answer: a new token, or a failure. Either ends the
    // request in flight.
    void OnArrived(const std::string& access, const std::string& refresh, int expire_in);
    void OnFailed();
    // The caller could not start the request it was told to start.
    void OnNotStarted();

    bool IsInFlight() const;
    Token Current() const;
    bool HasRefreshToken() const;

private:
    // Under mutex_.
    bool MayStart(int64_t now);
    void MarkStarted(int64_t now);

    Clock clock_;
    mutable std::mutex mutex_;
    std::string access_;
    std::string refresh_;
    int validity_ = kInitialValidity;
    int64_t last_request_ = 0;
    int64_t last_tick_ = 0;
    bool in_flight_ = false;
    int64_t in_flight_since_ = 0;
};
