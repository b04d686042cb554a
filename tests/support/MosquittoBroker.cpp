#include "MosquittoBroker.h"

#include <signal.h>

#include "FreePort.h"

MosquittoBroker::MosquittoBroker(const std::string& extra_config) : extra_(extra_config), port_(FreePort()) {}

MosquittoBroker::~MosquittoBroker() { Stop(); }

bool MosquittoBroker::Start()
{
    std::string conf = dir_.File("mosquitto.conf");
    TempDir::WriteFile(conf, "listener " + std::to_string(port_) + " 127.0.0.1\nallow_anonymous true\n"
                                 "persistence false\n" + extra_);
    if (!process_.Start({"/usr/sbin/mosquitto", "-c", conf}, dir_.File("mosquitto.log"))) {
        return false;
    }
    return WaitForPort(port_, 5000);
}

void MosquittoBroker::Kill()
{
    process_.Signal(SIGKILL);
    process_.Wait(5000);
}

void MosquittoBroker::Stop() { process_.Stop(); }
