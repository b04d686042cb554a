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
    std::vector<std::string> argv = {"/usr/bin/python3", SourceTree::Path("tools/common/mosquitto.py"), "--dir",
                                     dir_.path(), "--port", std::to_string(port_)};
    argv.insert(argv.end(), options_.begin(), options_.end());
    if (!process_.Start(argv, dir_.File("mosquitto.log"))) {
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
