#include <thread>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "JsonText.h"
#include "SceneLinkTopics.h"
#include "SceneLinkFixture.h"
#include "SharedStandin.h"
#include "WaitUntil.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"

namespace {

class SceneLinkToken : public SceneLinkFixture {
protected:
    void TearDown() override
    {
        if (standin_) {
            Json::Value lifetime;
            lifetime["seconds"] = 7200;
            standin_->Call("scene_token_lifetime", lifetime);
        }
        SceneLinkFixture::TearDown();
    }

    void SetLifetime(int seconds)
    {
        Json::Value arguments;
        arguments["seconds"] = seconds;
        ASSERT_TRUE(standin_->Call("scene_token_lifetime", arguments)["ok"].asBool());
    }

    // The configuration results with a token, once there are count of them.
    std::vector<Json::Value> WaitForTokens(size_t count)
    {
        std::vector<Json::Value> tokens;
        // Each poll rebuilds the list from every result received so far, keeping only those that
        // have a token member.
        EXPECT_TRUE(WaitUntil(
            [&] {
                tokens.clear();
                for (const Json::Value& result : Received(SceneLinkTopics::kConfigResult)) {
                    if (result.isMember("token")) {
                        tokens.push_back(result);
                    }
                }
                return tokens.size() >= count;
            },
            kWaitMs));
        return tokens;
    }

    std::string FirstToken()
    {
        Send(SceneLinkTopics::kConfigGet, R"({"code":1})");
        std::vector<Json::Value> tokens = WaitForTokens(1);
        // Returns an empty string if no token arrived within kWaitMs.
        return tokens.empty() ? std::string() : tokens[0]["token"].asString();
    }

    // Requests the link started, counted where the product manager starts
    // them, on the caller's thread.
    static int Started() { return CapturedLog::CountContaining("Http post body"); }

    void ExpectNoSecretLogged(const std::vector<std::string>& secrets)
    {
        for (const std::string& secret : secrets) {
            // A secret shorter than 8 characters could match log text by chance, so such input
            // fails the test.
            ASSERT_GE(secret.size(), 8u);
            EXPECT_FALSE(CapturedLog::AnyContains(secret)) << "logged in clear: " << secret;
        }
    }
};

TEST_F(SceneLinkToken, CodeZeroIsAnsweredWithStatusAndResultWithoutTokenBothRetained)
{
    // Statuses are counted first so that the one caused by this request can be told apart from
    // earlier ones.
    const size_t statuses = Received(SceneLinkTopics::kQhbStatus).size();
    Send(SceneLinkTopics::kConfigGet, R"({"code":0})");
    std::vector<Json::Value> results = WaitFor(SceneLinkTopics::kConfigResult, 1);
    ASSERT_EQ(1u, results.size());
    Json::Value expected(Json::objectValue);
    expected["mac"] = "A1B2C3D4E5F6";
    expected["thing_id"] = 100321;
    expected["product_id"] = core_.identity.product_id;
    expected["device_key"] = core_.identity.device_key;
    expected["api_host"] = standin_->api_base();
    // The result has exactly these five members, and no token.
    EXPECT_EQ(expected, results[0]);
    std::vector<Json::Value> status = Received(SceneLinkTopics::kQhbStatus);
    ASSERT_GT(status.size(), statuses);
    EXPECT_EQ(1, status.back()["gateway_online"].asInt());
    // Code 0 never contacts the platform.
    EXPECT_EQ(0, AuthRequests());

    core_.online = false;
    sep_->SendSEPQhbStatus(0);
    // statuses + 2 covers the status from the code 0 request and the offline one sent just above.
    WaitFor(SceneLinkTopics::kQhbStatus, statuses + 2);
    // An engine that comes later gets the last of each at once.
    std::unique_ptr<MqttTestPeer> late = Engine();
    // A late engine receives the retained result and status without asking for them.
    EXPECT_EQ(expected, WaitFor(SceneLinkTopics::kConfigResult, 1, late.get())[0]);
    EXPECT_EQ(0, WaitFor(SceneLinkTopics::kQhbStatus, 1, late.get())[0]["gateway_online"].asInt());
    ExpectNoSecretLogged({core_.identity.device_key});
}

TEST_F(SceneLinkToken, FirstTokenRequestIsAnsweredByStatusThenByTheResultWithTheToken)
{
    SetLifetime(3600);
    const size_t statuses = Received(SceneLinkTopics::kQhbStatus).size();
    Send(SceneLinkTopics::kConfigGet, R"({"code":1})");
    std::vector<Json::Value> tokens = WaitForTokens(1);
    ASSERT_EQ(1u, tokens.size());
    // Nothing but the status before the token came.
    EXPECT_EQ(1u, Received(SceneLinkTopics::kConfigResult).size());
    EXPECT_GT(Received(SceneLinkTopics::kQhbStatus).size(), statuses);
    // expire_in is sent as a string, not a number.
    EXPECT_EQ("3600", tokens[0]["expire_in"].asString());
    EXPECT_TRUE(tokens[0]["expire_in"].isString());
    EXPECT_EQ(core_.identity.device_key, tokens[0]["device_key"].asString());
    EXPECT_EQ(1, AuthRequests());

    // A held token is answered at once, with what is left of it.
    Tick(5);
    Send(SceneLinkTopics::kConfigGet, R"({"code":1})");
    tokens = WaitForTokens(2);
    EXPECT_EQ(tokens[0]["token"], tokens[1]["token"]);
    // Five seconds after a 3600-second token, 3600 - 5 = 3595 remain, and the held token is reused
    // without a new request.
    EXPECT_EQ("3595", tokens[1]["expire_in"].asString());
    EXPECT_EQ(1, AuthRequests());
    const SEPTokenKeeper::Token held = sep_->GetSEPToken();
    ExpectNoSecretLogged({held.access, core_.identity.device_key});
}

TEST_F(SceneLinkToken, TokenIsRenewedOnceLessThan600SecondsRemain)
{
    // With a 605-second lifetime, the first 5-second tick leaves 600, which does not start a
    // renewal. The second tick leaves 595, which is below 600 and does.
    SetLifetime(605);
    const std::string first = FirstToken();
    Tick(5);
    // 600 left: not yet.
    EXPECT_EQ(1, Started());
    Tick(5);
    EXPECT_EQ(2, Started());
    std::vector<Json::Value> tokens = WaitForTokens(2);
    ASSERT_EQ(2u, tokens.size());
    EXPECT_NE(first, tokens[1]["token"].asString());
    // The new token carries its full lifetime again.
    EXPECT_EQ("605", tokens[1]["expire_in"].asString());
    EXPECT_EQ(2, AuthRequests());
    EXPECT_EQ(0, RefreshRequests());
}

TEST_F(SceneLinkToken, RefreshAfter5400SecondsSendsTheHeldRefreshToken)
{
    const std::string first = FirstToken();
    // With the 7200-second lifetime, 5400 seconds still leave 1800, far above 600. The refresh is
    // therefore driven by elapsed time, not by the remaining lifetime.
    Tick(5400);
    std::vector<Json::Value> tokens = WaitForTokens(2);
    ASSERT_EQ(2u, tokens.size());
    EXPECT_NE(first, tokens[1]["token"].asString());
    Json::Value refreshes = standin_->HttpRequests("/v2/mqtt/certificate-refresh-token", since_);
    ASSERT_EQ(1u, refreshes.size());
    EXPECT_EQ(200, refreshes[0]["status"].asInt());
    EXPECT_EQ(1, AuthRequests());
    // The refresh token, used once, is not sent again: the next period
    // refreshes with the new one.
    Tick(5400);
    WaitForTokens(3);
    EXPECT_EQ(2, RefreshRequests());
    std::vector<std::string> secrets = {first, sep_->GetSEPToken().access};
    for (const Json::Value& request : standin_->HttpRequests("/v2/mqtt/certificate-refresh-token", since_)) {
        EXPECT_EQ(200, request["status"].asInt());
        Json::Value body;
        ASSERT_TRUE(JsonText::Parse(
            request["body"].isString() ? request["body"].asString() : JsonText::Compact(request["body"]), body));
        secrets.push_back(body["refresh_token"].asString());
    }
    ExpectNoSecretLogged(secrets);
}

TEST_F(SceneLinkToken, FailedRequestIsRetriedAndNeverTwoAreInFlight)
{
    // A 600-second lifetime means the first tick already drops below the threshold and starts a
    // renewal.
    SetLifetime(600);
    const std::string first = FirstToken();
    // The renewal is held by the platform and then dropped unanswered.
    ASSERT_TRUE(standin_->HttpFault(HttpFaultRule("stall", "/v2/mqtt/certificate-auth", 3)));
    Tick(5);
    ASSERT_EQ(2, Started());
    // Each of these 10 requests is answered with the held token, giving 1 + 10 = 11 token results,
    // while Started stays at 2.
    for (int i = 0; i < 10; ++i) {
        Tick(5);
        Send(SceneLinkTopics::kConfigGet, R"({"code":1})");
    }
    // Answered with the token held, and no second request.
    WaitForTokens(11);
    EXPECT_EQ(2, Started());
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Contains("SEP E_EVENT_GOT_PRODUCT_SCENE_ACCESS_TOKEN failed -1"); },
                          kWaitMs));
    EXPECT_EQ(2, AuthRequests());
    // The next tick tries again, and that one succeeds.
    Tick(5);
    EXPECT_EQ(3, Started());
    // The twelfth token result is the first one carrying the renewed token.
    std::vector<Json::Value> tokens = WaitForTokens(12);
    EXPECT_NE(first, tokens.back()["token"].asString());
    EXPECT_EQ(3, AuthRequests());
}

// Configuration requests on several threads while tokens arrive and the
// timer runs: every result pairs a token with its own validity.
TEST_F(SceneLinkToken, ConfigurationRequestsRacingTokenArrivals)
{
    core_.products = nullptr;
    std::vector<std::thread> threads;
    // Each event sends the access token "A<n>" with lifetime n, so a consistent result has a token
    // equal to "A" followed by its expire_in.
    threads.emplace_back([&] {
        for (int n = 1000; n < 1400; ++n) {
            const std::string access = "A" + std::to_string(n);
            const std::string refresh = "R" + std::to_string(n);
            ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_SCENE_TOKEN, const_cast<char*>(access.c_str()),
                                                          const_cast<char*>(refresh.c_str()), &n);
        }
    });
    for (int asker = 0; asker < 2; ++asker) {
        threads.emplace_back([&] {
            const std::string payload = R"({"code":1})";
            for (int i = 0; i < 300; ++i) {
                sep_->OnRecvSEPMessage(SceneLinkTopics::kConfigGet, payload.c_str(), static_cast<int>(payload.size()));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) {
            sep_->SEPAccessTokenManager();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // After all threads have joined, the last event published (n = 1399) is the token held.
    EXPECT_EQ("A1399", sep_->GetSEPToken().access);
    // WaitForTokens(1) returns every token result received so far, and each one is checked below.
    std::vector<Json::Value> tokens = WaitForTokens(1);
    for (const Json::Value& result : tokens) {
        EXPECT_EQ(result["token"].asString(), "A" + result["expire_in"].asString());
    }
}

} // namespace
