#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeGatewayCore.h"
#include "HexBytes.h"
#include "SharedStandin.h"

// Envelope of that type around the body, as hex.
std::string EnvelopeHex(int type, const Bytes& body);
// One datapoint as the stand-in's control port takes it in a set or report.
Json::Value DataPoint(int index, int type, const Json::Value& value);

// A test against the shared platform stand-in with the cloud settings
// pointing at its plain listener and a clean log capture.
class CloudTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void UsePlainBroker();
    // TLS verified against the given CA file.
    void UseTlsBroker(const std::string& ca_file);

    // The products of the stand-in's catalog.
    static Json::Value GatewayProduct();
    static Json::Value SwitchProduct();
    static Json::Value Certificate();

    // One control command; fails the test when it is refused.
    Json::Value Call(const std::string& cmd, const Json::Value& arguments = Json::Value());
    // The first message the platform received on the topic after since,
    // null after the time-out.
    Json::Value WaitReceived(const std::string& topic, int since, double timeout_s = 10);
    Json::Value Received(const std::string& topic, int since);
    void SendRaw(const std::string& topic, const std::string& payload_hex);

    // Inits the core as the stand-in's gateway product with that MAC.
    void InitGateway(FakeGatewayCore& core, const std::string& mac);
    // Starts it and waits until the platform has it online and its online
    // topics are subscribed.
    void BringOnline(FakeGatewayCore& core);
    // Waits until the client reported that many many-topic subscriptions.
    bool WaitForSubscriptions(const FakeGatewayCore& core, int count);
    // Waits until the log holds the line at least that many times.
    static bool WaitForLog(const std::string& line, int count);

    PlatformStandin* standin_ = nullptr;
};

// A gateway activated on the stand-in beforehand and online.
class OnlineGatewayTest : public CloudTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string mac_;
    // The platform's record count before the gateway started.
    int start_seq_ = 0;
    int device_id_ = 0;
    std::string device_key_;
    FakeGatewayCore core_;
};
