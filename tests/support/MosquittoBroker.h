#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

// A real mosquitto on a free loopback port, for the tests of anything that
// speaks MQTT. extra_config is appended to the generated configuration.
class MosquittoBroker {
public:
    explicit MosquittoBroker(const std::string& extra_config = "");
    ~MosquittoBroker();

    bool Start();
    void Kill(); // SIGKILL, as a crash would
    void Stop();
    int port() const { return port_; }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string extra_;
    int port_;
    ChildProcess process_;
};
