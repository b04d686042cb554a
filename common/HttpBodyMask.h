#pragma once

#include <json/json.h>

#include <string>

// HTTP bodies carry device keys and access tokens; this gives the form of a
// body that may go into a log line.
class HttpBodyMask {
public:
    // A JSON body in compact form with the value of every secret member
    // (at any depth) masked; any other non-empty body only by its size,
    // since a body that does not parse may still hold a secret.
    static std::string ForLog(const std::string& body);
    static std::string ForLog(const Json::Value& body);
    static bool IsSecretMember(const std::string& name);

private:
    static void MaskIn(Json::Value& value);
};
