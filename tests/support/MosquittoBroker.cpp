#include "MosquittoBroker.h"

#include <signal.h>

#include "FreePort.h"
#include "SourceTree.h"

MosquittoBroker::MosquittoBroker(std::vector<std::string> options) : options_(std::move(options)), port_(FreePort())
{
}

MosquittoBroker::~MosquittoBroker() { Stop(); }

bool MosquittoBroker::Start()
{
    // The program becomes mosquitto, so that signals reach the broker itself.
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "tools.common.mosquitto", "--dir", dir_.path(),
                                     "--port", std::to_string(port_)};
    argv.insert(argv.end(), options_.begin(), options_.end());
    if (!process_.Start(argv, dir_.File("mosquitto.log"), {SourceTree::PythonPath()})) {
        return false;
    }
    if (!WaitForPort(port_, 5000)) {
        return false;
    }
    // mosquitto opens its listeners one after the other: a TLS test must not
    // connect before its own listener is there.
    for (size_t i = 0; i + 1 < options_.size(); ++i) {
        if (options_[i] == "--tls-port" && !WaitForPort(std::stoi(options_[i + 1]), 5000)) {
            return false;
        }
    }
    return true;
}

void MosquittoBroker::Kill()
{
    process_.Signal(SIGKILL);
    process_.Wait(5000);
}

void MosquittoBroker::Stop() { process_.Stop(); }
