/*
 * Produces log-safe text for HTTP bodies. It parses the body as JSON, walks every array and object
 * on a copy, and replaces the values of members whose name is in a fixed list.
 */
#include "HttpBodyMask.h"

#include "JsonText.h"
#include "XLog.h"

bool HttpBodyMask::IsSecretMember(const std::string& name)
{
    // "param1" carries the device key in the plug-ins' operation call.
    static const char* const secrets[] = {"access_token", "refresh_token", "authorize_code", "crypto_ckey",
                                          "device_key",   "product_key",   "ckey",           "password",
                                          "token",        "param1"};
    for (const char* secret : secrets) {
        // The match is exact and case-sensitive, so "Token" or "accessToken" are not masked.
        if (name == secret) {
            return true;
        }
    }
    return false;
}

void HttpBodyMask::MaskIn(Json::Value& value)
{
    if (value.isArray()) {
        for (Json::Value& element : value) {
            MaskIn(element);
        }
        return;
    }
    if (!value.isObject()) {
        return;
    }
    for (const std::string& name : value.getMemberNames()) {
        Json::Value& member = value[name];
        if (IsSecretMember(name) && member.isString()) {
            member = XLog::MaskSecret(member.asString());
        } else if (IsSecretMember(name) && !member.isNull()) {
            member = "***";
        } else {
            MaskIn(member);
        }
    }
}

std::string HttpBodyMask::ForLog(const Json::Value& body)
{
    // Masks a copy, so the caller's body is left unchanged.
    Json::Value copy = body;
    MaskIn(copy);
    return JsonText::Compact(copy);
}

std::string HttpBodyMask::ForLog(const std::string& body)
{
    if (body.empty()) {
        return body;
    }
    Json::Value parsed;
    if (!JsonText::Parse(body, parsed)) {
        return "(" + std::to_string(body.size()) + " bytes, not JSON)";
    }
    return ForLog(parsed);
}
