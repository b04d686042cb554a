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
protected:
    // 19 Zigbee devices and the two indoor units behind the central AC gateway.
    static constexpr size_t kDemoDevices = 21;

    void StartAll(const std::vector<std::string>& extraArgs = {})
    {
        ASSERT_TRUE(broker_.Start());
        ASSERT_TRUE(hub_.Start());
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
