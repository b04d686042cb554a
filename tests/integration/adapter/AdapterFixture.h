#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "AdapterRun.h"
#include "HubStandIn.h"
#include "JsonText.h"
#include "MosquittoBroker.h"
#include "ScriptedGateway.h"

// A real mosquitto as the gateway's local broker with the test's scripted
// gateway on it, the hub stand-in, and tarvomelora between them.
class AdapterFixture : public ::testing::Test {
public:
    // 19 Zigbee devices and the two indoor units behind the central AC gateway.
    static constexpr size_t kDemoDevices = 21;

protected:

    void StartAll(const std::vector<std::string>& extraArgs = {}) { StartAllWithHub("{}", extraArgs); }

    // hubSettings: the stand-in's "set" arguments, in force before the adapter logs in.
    void StartAllWithHub(const std::string& hubSettings, const std::vector<std::string>& extraArgs = {})
    {
        ASSERT_TRUE(broker_.Start());
        ASSERT_TRUE(hub_.Start());
        ASSERT_TRUE(hub_.Call("set", ParseJson(hubSettings))["ok"].asBool()) << hubSettings;
        ASSERT_TRUE(gateway_.Connect());
        ASSERT_TRUE(adapter_.Start(AdapterArgs(extraArgs)));
    }

    std::vector<std::string> AdapterArgs(const std::vector<std::string>& extraArgs = {}) const
    {
        std::vector<std::string> args = {"--broker", "127.0.0.1:" + std::to_string(broker_.port()), "--hub-port",
                                         std::to_string(hub_.port())};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return args;
    }

    void TearDown() override
    {
        if (hub_.port() > 0) {
            for (const Json::Value& request : hub_.Requests("")) {
                EXPECT_TRUE(request["refused"].isNull()) << "the hub refused " << CompactJson(request);
            }
        }
        int status = adapter_.Running() ? adapter_.Stop() : 0;
        EXPECT_EQ(0, status) << "a stop by SIGTERM ends the adapter in order with status 0";
        if (HasFailure()) {
            std::cerr << "---- adapter log ----\n" << adapter_.Log() << "---- end of adapter log ----\n";
        }
    }

    static std::string Topic(const std::string& suffix) { return std::string("$zarni/ptp/") + AdapterRun::kGwId + suffix; }

    bool WaitLogin(int logins = 1)
    {
        Json::Value args(Json::objectValue);
        args["logins"] = logins;
        args["timeout"] = 10;
        return hub_.Call("wait_login", args)["ok"].asBool();
    }

    // Asks for the device list until it holds at least expected devices,
    // which it does once the adapter has synchronised with the hub.
    Json::Value DeviceList(size_t expected)
    {
        for (int attempt = 0; attempt < 30; ++attempt) {
            size_t since = gateway_.Mark();
            gateway_.Publish(Topic("/devices_public"), R"({"code":1})");
            auto list = gateway_.WaitFor(Topic("/devices"), nullptr, 1000, since);
            if (list && list->json["devices"].size() >= expected) {
                return list->json["devices"];
            }
        }
        return Json::Value(Json::arrayValue);
    }

    // The id of the adapter's own room, once the hub has created it.
    std::string WaitForRoom()
    {
        if (hub_.WaitRequests("ADD_ROOM", 1).empty()) {
            return "";
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            Json::Value rooms = ParseJson(TempDir::ReadFile(adapter_.RootFile("/home/rq/Lunet/config/rq_hwroomid.json")));
            if (rooms.isArray() && !rooms.empty()) {
                return rooms[0]["roomid"].asString();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    // A switch state report for sn whose only datapoint is name = value.
    std::optional<ScriptedGateway::Message> WaitStateChange(const std::string& sn, const std::string& name, bool value,
                                                            size_t since = 0)
    {
        return gateway_.WaitFor(
            Topic("/devicestatechange"),
            [&](const Json::Value& m) {
                return m["mac"] == sn && m["state"] == 1 && m["datapoints"].size() == 1 &&
                       m["datapoints"][0]["name"] == name && m["datapoints"][0]["value"] == value;
            },
            8000, since);
    }

    // True once the adapter has handled everything the hub sent before: it
    // handles the hub's messages in order and publishes in order, so the
    // report of a switch pressed now comes after all of their publications.
    bool HubMessagesHandled()
    {
        const size_t mark = gateway_.Mark();
        const Json::Value pressed = Event("press", R"({"nodeid":"104"})");
        return WaitStateChange("00124B001CD50003", "PowerSwitch_1", pressed["state"] == "ON", mark).has_value();
    }

    Json::Value Event(const std::string& cmd, const std::string& json)
    {
        Json::Value answer = hub_.Call(cmd, ParseJson(json));
        EXPECT_TRUE(answer["ok"].asBool()) << cmd << " " << json << ": " << CompactJson(answer);
        return answer;
    }

    MosquittoBroker broker_;
    HubStandIn hub_;
    AdapterRun adapter_;
    ScriptedGateway gateway_{broker_.Address()};
};
