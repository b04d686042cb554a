#pragma once

#include <json/json.h>

#include <string>

// A client of the JSON-lines control port that the stand-ins and test
// helpers serve on the loopback address: one request object a line, one
// answer object a line. Each request has a connection of its own, so that
// threads of a test can wait on different commands at once.
class ControlPortClient {
public:
    explicit ControlPortClient(int port = 0, int timeout_seconds = 60);

    void set_port(int port) { port_ = port; }
    int port() const { return port_; }

    // The answer object, or {"ok": false, "error": ...} when none came.
    Json::Value Command(const Json::Value& request) const;
    // The same with "cmd" set; arguments is an object (or null for none).
    Json::Value Call(const std::string& cmd, const Json::Value& arguments = Json::Value()) const;

private:
    int port_;
    int timeout_seconds_;
};
