#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

// A real mosquitto on a free loopback port, for the tests of anything that
// speaks MQTT, configured by tools/common/mosquitto.py as the platform
// stand-in's broker is. options are further options of that program, such
// as a TLS listener from TestCertificates::ListenerOptions.
class MosquittoBroker {
public:
    explicit MosquittoBroker(std::vector<std::string> options = {});
    ~MosquittoBroker();

    bool Start();
    void Kill(); // SIGKILL, as a crash would
    void Stop();
    int port() const { return port_; }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<std::string> options_;
    int port_;
    ChildProcess process_;
};
