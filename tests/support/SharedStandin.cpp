#include "SharedStandin.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "CapturedLog.h"

namespace {

std::unique_ptr<PlatformStandin> g_standin;
std::string g_error;

class StandinEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        CapturedLog::Install();
        g_standin = std::make_unique<PlatformStandin>();
        if (!g_standin->Start()) {
            g_error = g_standin->LastError();
            // On failure the pointer is null and the error is kept for StandinError.
            g_standin.reset();
        }
    }
    void TearDown() override { g_standin.reset(); }
};

// Registered during static initialisation, before the tests run; gtest takes ownership of the
// environment.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new StandinEnvironment()), true);

} // namespace

PlatformStandin* SharedStandin() { return g_standin.get(); }

std::string StandinError() { return g_error; }

Json::Value HttpFaultRule(const std::string& kind, const std::string& path, double seconds, int status)
{
    Json::Value rule;
    rule["kind"] = kind;
    rule["path"] = path;
    // count 1 limits the fault to a single request; seconds and status are sent only when
    // positive.
    rule["count"] = 1;
    if (seconds > 0) {
        rule["seconds"] = seconds;
    }
    if (status > 0) {
        rule["status"] = status;
    }
    return rule;
}

std::string UniqueMac()
{
    static std::atomic<unsigned> counter{0};
    char mac[16];
    // The low 16 bits of the pid and a 24-bit counter: pid 0x1234 on the third call gives
    // "0A001234000003", 14 characters that fit the 16-byte buffer.
    snprintf(mac, sizeof(mac), "0A%04X%06X", static_cast<unsigned>(getpid()) & 0xFFFFu, ++counter & 0xFFFFFFu);
    return mac;
}
