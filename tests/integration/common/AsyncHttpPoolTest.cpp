#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "AsyncHttpPool.h"
#include "ChildProcess.h"
#include "JsonText.h"
#include "Property.h"
#include "SettingKeys.h"
#include "SharedStandin.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short against the 20 s stall it is paired with, so only the timeout can end that request in
// time.
constexpr int kShortTimeoutMs = 2000;
// Generous limit for each wait on a callback.
constexpr int kWaitMs = 30000;

// Keeps every callback in the order the worker made them.
class RecordingCallback : public IAsyncHttpTaskCallback {
public:
    // status stays -1 until OnResponse runs; 0 is what the pool reports when it got no HTTP
    // answer, as the stall, timeout, stop and TLS cases show.
    struct Outcome {
        int status = -1;
        std::string body;
        std::string url;
        int cancelsBefore = 0;
        int cancelsAfter = 0;
    };

    void OnExecute(uint16_t taskId, void*) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        Note("E", taskId);
    }
    void OnCancel(uint16_t taskId, void*, bool beforeRequest) override
    {
        // Cancels reported before the request (noted C) are counted apart from those after it
        // (noted c).
        std::lock_guard<std::mutex> guard(mutex_);
        Outcome& outcome = outcomes_[taskId];
        (beforeRequest ? outcome.cancelsBefore : outcome.cancelsAfter)++;
        Note(beforeRequest ? "C" : "c", taskId);
    }
    void OnResponse(uint16_t taskId, const std::string& url, void*, int httpStatus, const std::string& body) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        Outcome& outcome = outcomes_[taskId];
        outcome.status = httpStatus;
        outcome.body = body;
        outcome.url = url;
        Note("R", taskId);
    }

    bool WaitDone(uint16_t taskId, int timeout_ms = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Done means OnResponse has set a status, 0 included; a task that only got OnCancel keeps
        // -1 and is not done.
        return done_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return outcomes_.count(taskId) && outcomes_[taskId].status >= 0; });
    }
    bool WaitCall(const std::string& call, int timeout_ms = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (const std::string& seen : calls_) {
                if (seen == call) {
                    return true;
                }
            }
            return false;
        });
    }
    Outcome Of(uint16_t taskId)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // operator[] inserts a default Outcome, so a task with no callback reads as status -1.
        return outcomes_[taskId];
    }
    // Any callback at all for the task.
    bool Reported(uint16_t taskId)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::string& call : calls_) {
            // Each entry is one kind letter followed by the id, e.g. task 12 gives E12, so
            // dropping the first character leaves the id to compare.
            if (call.substr(1) == std::to_string(taskId)) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

private:
    void Note(const char* kind, uint16_t taskId)
    {
        // Every callback calls this with mutex_ held; waking done_ lets WaitDone and WaitCall
        // check again.
        calls_.push_back(kind + std::to_string(taskId));
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::string> calls_;
    std::map<uint16_t, Outcome> outcomes_;
};

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin_ = SharedStandin();
        ASSERT_NE(nullptr, standin_) << StandinError();
        SetTls("true", standin_->ca_file());
        since_ = standin_->LastSeq();
        // A fresh pool per test, so no queue or setting carries over.
        pool_ = std::make_unique<AsyncHttpPool>();
    }

    void TearDown() override
    {
        // The pool goes first, so its worker is stopped before faults are cleared and the TLS
        // settings restored.
        pool_.reset();
        if (standin_) {
            standin_->ClearFaults();
        }
        // The TLS tests replace the CA file with a temporary one; this puts the default back.
        SetTls("true", AsyncHttpPool::kDefaultCaFile);
    }

    static void SetTls(const std::string& verify, const std::string& caFile)
    {
        Property::GetInstance()->SetProperty(PropertyKey::kCmTlsVerify, verify);
        Property::GetInstance()->SetProperty(PropertyKey::kCmCaFile, caFile);
    }

    std::string Url(const std::string& path) const { return standin_->api_base() + path; }

    void Fault(const char* kind, const std::string& path, double seconds = 0, int status = 0)
    {
        ASSERT_TRUE(standin_->HttpFault(HttpFaultRule(kind, path, seconds, status)));
    }

    // Paths the stand-in received since the test began, in order.
    std::vector<std::string> ReceivedPaths(const std::string& prefix)
    {
        std::vector<std::string> paths;
        for (const Json::Value& request : standin_->HttpRequests(prefix, since_)) {
            paths.push_back(request["path"].asString());
        }
        return paths;
    }

    PlatformStandin* standin_ = nullptr;
    int since_ = 0;
    std::unique_ptr<AsyncHttpPool> pool_;
    RecordingCallback callback_;
};

TEST_F(PoolTest, TasksRunInQueueOrderOneAfterTheOther)
{
    // The first is slow, and still nothing overtakes it.
    Fault("stall", "/v2/order/1", 0.5);
    uint16_t ids[3];
    for (int i = 0; i < 3; ++i) {
        ids[i] = pool_->HttpGet(Url("/v2/order/" + std::to_string(i + 1)), {}, &callback_, nullptr);
    }
    // The third task finishes last, so waiting for it covers all three.
    ASSERT_TRUE(callback_.WaitDone(ids[2]));
    std::vector<std::string> expected;
    for (uint16_t id : ids) {
        expected.push_back("E" + std::to_string(id));
        expected.push_back("R" + std::to_string(id));
    }
    // An E then an R for each task, with no interleaving, shows one task runs at a time in
    // submission order.
    EXPECT_EQ(expected, callback_.Calls());
    EXPECT_EQ((std::vector<std::string>{"/v2/order/1", "/v2/order/2", "/v2/order/3"}), ReceivedPaths("/v2/order/"));
    EXPECT_EQ(0, callback_.Of(ids[0]).status);
    EXPECT_EQ(404, callback_.Of(ids[1]).status);
}

TEST_F(PoolTest, CancelledQueuedTaskMakesNoRequestAndIsStillReported)
{
    // The busy task holds the worker for 1 s, leaving the next two queued while the cancels are
    // made.
    Fault("stall", "/v2/cancel/busy", 1.0);
    uint16_t busy = pool_->HttpGet(Url("/v2/cancel/busy"), {}, &callback_, nullptr);
    uint16_t cancelled = pool_->HttpPost(Url("/v2/cancel/dropped"), {}, "{}", &callback_, nullptr);
    uint16_t after = pool_->HttpGet(Url("/v2/cancel/after"), {}, &callback_, nullptr);
    ASSERT_TRUE(callback_.WaitCall("E" + std::to_string(busy)));
    // A running task can no longer be cancelled, and an unknown id gives the same kNotQueued.
    EXPECT_EQ(AsyncHttpPool::kNotQueued, pool_->Cancel(busy));
    EXPECT_EQ(0, pool_->Cancel(cancelled));
    EXPECT_EQ(AsyncHttpPool::kNotQueued, pool_->Cancel(60000));
    // after runs only once the worker is past the cancelled task, so by then all of that task's
    // callbacks are in.
    ASSERT_TRUE(callback_.WaitDone(after));

    RecordingCallback::Outcome outcome = callback_.Of(cancelled);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(1, outcome.cancelsBefore);
    EXPECT_EQ(1, outcome.cancelsAfter);
    EXPECT_EQ((std::vector<std::string>{"/v2/cancel/busy", "/v2/cancel/after"}), ReceivedPaths("/v2/cancel/"));
}

TEST_F(PoolTest, StalledRequestEndsAtItsTimeOutAndTheQueueGoesOn)
{
    // 2000 ms against a 20 s stall: if the timeout were ignored, the next task could not finish
    // within the 15 s check.
    pool_->SetRequestTimeout(kShortTimeoutMs);
    Fault("stall", "/v2/stall/held", 20);
    auto started = Clock::now();
    uint16_t held = pool_->HttpGet(Url("/v2/stall/held"), {}, &callback_, nullptr);
    uint16_t next = pool_->HttpGet(Url("/v2/stall/next"), {}, &callback_, nullptr);
    ASSERT_TRUE(callback_.WaitDone(next));
    // Far below the stall, with room for a loaded machine.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));
    // The held request ended without an answer, and the next one still ran and got 404.
    EXPECT_EQ(0, callback_.Of(held).status);
    EXPECT_EQ(404, callback_.Of(next).status);
}

TEST_F(PoolTest, ServerErrorReachesTheCallerWithItsStatusAndBody)
{
    Fault("status", "/v2/error", 0, 500);
    uint16_t id = pool_->HttpPut(Url("/v2/error"), {{"Content-Type", "application/json"}}, "{\"a\":1}", &callback_,
                                 nullptr);
    ASSERT_TRUE(callback_.WaitDone(id));
    EXPECT_EQ(500, callback_.Of(id).status);
    EXPECT_EQ(Url("/v2/error"), callback_.Of(id).url);
    Json::Value body;
    ASSERT_TRUE(JsonText::Parse(callback_.Of(id).body, body));
    EXPECT_EQ(500, body["code"].asInt());
    Json::Value requests = standin_->HttpRequests("/v2/error", since_);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("PUT", requests[0]["method"].asString());
    EXPECT_EQ("{\"a\":1}", requests[0]["body"].asString());
}

TEST_F(PoolTest, AnswerBeyondTheLimitEndsWithoutABody)
{
    // The answer for /v2/large is expected to exceed 16 bytes, so the transfer is cut off and
    // reported as status 0 with an empty body.
    pool_->SetMaxResponseBytes(16);
    uint16_t id = pool_->HttpGet(Url("/v2/large"), {}, &callback_, nullptr);
    ASSERT_TRUE(callback_.WaitDone(id));
    EXPECT_EQ(0, callback_.Of(id).status);
    EXPECT_EQ("", callback_.Of(id).body);
}

TEST_F(PoolTest, HeaderWithALineBreakIsNeverSent)
{
    // A CR LF in a header value would start a header of its own, so this request is expected never
    // to be sent.
    uint16_t id = pool_->HttpGet(Url("/v2/header"), {{"Access-Token", "t\r\nX-Injected: 1"}}, &callback_, nullptr);
    uint16_t next = pool_->HttpGet(Url("/v2/header/next"), {}, &callback_, nullptr);
    ASSERT_TRUE(callback_.WaitDone(next));
    EXPECT_EQ(0, callback_.Of(id).status);
    // The prefix /v2/header also matches /v2/header/next, so a request for the first task would
    // show up in this list.
    EXPECT_EQ((std::vector<std::string>{"/v2/header/next"}), ReceivedPaths("/v2/header"));
}

TEST_F(PoolTest, IdleWorkerSleepsUntilWorkComes)
{
    uint16_t id = pool_->HttpGet(Url("/v2/idle"), {}, &callback_, nullptr);
    ASSERT_TRUE(callback_.WaitDone(id));
    // Waiting for idle first makes sure no wakeup from the first task is still pending.
    ASSERT_TRUE(WaitUntil([this] { return pool_->IsIdle(); }));
    uint64_t before = pool_->GetWakeupCount();
    // 300 ms without a wakeup shows the worker waits for work rather than polling.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(before, pool_->GetWakeupCount());
    // A task after the quiet spell must still wake the worker.
    id = pool_->HttpGet(Url("/v2/idle"), {}, &callback_, nullptr);
    EXPECT_TRUE(callback_.WaitDone(id));
}

TEST_F(PoolTest, StopEndsARunningTransferAtOnce)
{
    // A 25 s stall, well past the 10 s limit checked below.
    Fault("stall", "/v2/stop", 25);
    uint16_t id = pool_->HttpGet(Url("/v2/stop"), {}, &callback_, nullptr);
    // The transfer must already be running, not merely queued, when Stop is called.
    ASSERT_TRUE(callback_.WaitCall("E" + std::to_string(id)));
    auto started = Clock::now();
    pool_->Stop();
    // The request time-out is 30 s; a stop must not wait for it.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    // The cut transfer is still reported, with status 0.
    EXPECT_EQ(0, callback_.Of(id).status);
}

TEST_F(PoolTest, RemoveTasksOfWaitsOutTheRunningTaskAndDropsTheQueuedOnes)
{
    // A second callback object whose task must survive the removal.
    RecordingCallback other;
    Fault("stall", "/v2/remove/running", 25);
    uint16_t running = pool_->HttpGet(Url("/v2/remove/running"), {}, &callback_, nullptr);
    uint16_t queued = pool_->HttpGet(Url("/v2/remove/queued"), {}, &callback_, nullptr);
    uint16_t others = pool_->HttpGet(Url("/v2/remove/other"), {}, &other, nullptr);
    ASSERT_TRUE(callback_.WaitCall("E" + std::to_string(running)));
    auto started = Clock::now();
    // Expected to wait for the running task's callbacks, but not for its 25 s stall.
    pool_->RemoveTasksOf(&callback_);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(callback_.Reported(running));
    ASSERT_TRUE(other.WaitDone(others));
    EXPECT_FALSE(callback_.Reported(queued));
    std::vector<std::string> received = ReceivedPaths("/v2/remove/");
    EXPECT_EQ(received.end(), std::find(received.begin(), received.end(), "/v2/remove/queued"));
    EXPECT_NE(received.end(), std::find(received.begin(), received.end(), "/v2/remove/other"));
}

// A CA of its own, made for the test, that signed nothing the stand-in holds.
std::string MakeOtherCa(const TempDir& dir)
{
    ChildProcess openssl;
    const std::string cert = dir.File("other-ca.crt");
    // Self-signed P-256 certificate and key in the temporary directory, valid 2 days, with
    // openssl's output saved for the failure message.
    bool started = openssl.Start({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir.File("other-ca.key"),
                                  "-out", cert, "-days", "2", "-subj", "/CN=Other Test CA"},
                                 dir.File("openssl.out"));
    // A failed start counts as -1, and any status other than 0 gives an empty path, which the test
    // turns into a failure showing openssl's output.
    int status = started ? openssl.Wait(30000) : -1;
    return status == 0 ? cert : std::string();
}

struct TlsCase {
    const char* name;
    bool ownCa;
    const char* verify;
    bool connects;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class PoolTls : public PoolTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(PoolTls, ServerIsVerifiedAgainstTheConfiguredCaUnlessSwitchedOff)
{
    TempDir dir;
    std::string caFile = GetParam().ownCa ? standin_->ca_file() : MakeOtherCa(dir);
    ASSERT_FALSE(caFile.empty()) << TempDir::ReadFile(dir.File("openssl.out"));
    // The settings change after SetUp built the pool; the cases rely on each request reading them
    // when it runs.
    SetTls(GetParam().verify, caFile);
    uint16_t id = pool_->HttpGet(Url("/v2/tls"), {}, &callback_, nullptr);
    ASSERT_TRUE(callback_.WaitDone(id));
    EXPECT_EQ(GetParam().connects ? 404 : 0, callback_.Of(id).status);
    EXPECT_EQ(GetParam().connects ? 1u : 0u, ReceivedPaths("/v2/tls").size());
}

// Only "false" and "0" switch verification off here; an unrecognised value such as "yes" keeps it
// on, so the foreign CA is still refused.
INSTANTIATE_TEST_SUITE_P(Cases, PoolTls,
                         ::testing::Values(TlsCase{"StandinCa", true, "true", true},
                                           TlsCase{"OtherCa", false, "true", false},
                                           TlsCase{"OtherCaGarbledSwitch", false, "yes", false},
                                           TlsCase{"OtherCaVerifyOff", false, "false", true},
                                           TlsCase{"OtherCaVerifyZero", false, "0", true}),
                         [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

// This machine's own name when it resolves to a loopback address: the
// stand-in's certificate names only "localhost" and 127.0.0.1.
std::string LoopbackNameOutsideTheCertificate()
{
    // Zeroed, and gethostname gets at most 255 bytes, so the name stays NUL-terminated even if
    // cut.
    char name[256] = {0};
    // localhost is named in the certificate, so it cannot show a mismatch.
    if (gethostname(name, sizeof(name) - 1) != 0 || std::string(name) == "localhost") {
        return std::string();
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
        return std::string();
    }
    bool loopback = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    freeaddrinfo(found);
    return loopback ? name : std::string();
}

TEST_F(PoolTest, HostNameOutsideTheCertificateIsRefusedUnlessSwitchedOff)
{
    std::string host = LoopbackNameOutsideTheCertificate();
    // An empty result means the machine has no suitable name, so the test is skipped rather than
    // failed.
    if (host.empty()) {
        GTEST_SKIP() << "no host name of this machine resolves to 127.0.0.1";
    }
    const std::string url = "https://" + host + ":" + std::to_string(standin_->https_port()) + "/v2/host";
    uint16_t refused = pool_->HttpGet(url, {}, &callback_, nullptr);
    ASSERT_TRUE(callback_.WaitDone(refused));
    EXPECT_EQ(0, callback_.Of(refused).status);
    SetTls("false", standin_->ca_file());
    uint16_t accepted = pool_->HttpGet(url, {}, &callback_, nullptr);
    ASSERT_TRUE(callback_.WaitDone(accepted));
    EXPECT_EQ(404, callback_.Of(accepted).status);
}

} // namespace
