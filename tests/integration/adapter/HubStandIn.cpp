#include "HubStandIn.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "JsonText.h"
#include "SourceTree.h"

namespace {

// Past the longest wait a test asks the stand-in for.
constexpr int kControlTimeoutSeconds = 130;

} // namespace

HubStandIn::HubStandIn(std::vector<std::string> extraArgs)
    : extraArgs_(std::move(extraArgs)), control_(0, kControlTimeoutSeconds)
{
}

HubStandIn::~HubStandIn() { Stop(); }

bool HubStandIn::Start()
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "tools.hubservice.hubservice_standin", "--port", "0",
                                     "--control-port", "0", "--workdir", dir_.path()};
    argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
    if (!process_.Start(argv, dir_.File("hubservice.log"), {SourceTree::PythonPath()})) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        Json::Value state;
        if (access(dir_.File("hubservice.json").c_str(), R_OK) == 0) {
            state = ParseJson(TempDir::ReadFile(dir_.File("hubservice.json")));
        }
        // Until the file exists and parses to an object, the loop retries every 20 ms for up to 10
        // s.
        if (state.isObject()) {
            port_ = state["port"].asInt();
            control_.set_port(state["control_port"].asInt());
            // Returns at the first object read, and true only when both ports are positive.
            return port_ > 0 && control_.port() > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void HubStandIn::Stop() { process_.Stop(); }

Json::Value HubStandIn::Call(const std::string& cmd, Json::Value args) { return control_.Call(cmd, args); }

Json::Value HubStandIn::WaitRequests(const std::string& opcode, int count, int since, double timeoutSeconds)
{
    Json::Value args(Json::objectValue);
    args["opcode"] = opcode;
    args["count"] = count;
    args["since"] = since;
    args["timeout"] = timeoutSeconds;
    Json::Value answer = Call("wait_request", args);
    // An answer that is not ok gives an empty array, so callers can go straight to size() or
    // empty().
    return answer["ok"].asBool() ? answer["requests"] : Json::Value(Json::arrayValue);
}

Json::Value HubStandIn::Requests(const std::string& opcode, int since)
{
    Json::Value args(Json::objectValue);
    // With an empty opcode no filter is sent and every request is listed, which LastSeq relies on.
    if (!opcode.empty()) {
        args["opcode"] = opcode;
    }
    args["since"] = since;
    return Call("requests", args)["requests"];
}

Json::Value HubStandIn::WaitRequest(const std::string& opcode, const std::function<bool(const Json::Value&)>& match,
                                    int since, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Matching happens here, polling every 50 ms; the do-while checks at least once even with a
    // zero timeout, and a null value means no match.
    do {
        const Json::Value requests = Requests(opcode, since);
        for (const Json::Value& request : requests) {
            if (match(request)) {
                return request;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return Json::Value();
}

int HubStandIn::LastSeq()
{
    Json::Value all = Requests("");
    // The seq of the last listed request, or 0 when there are none.
    return all.empty() ? 0 : all[all.size() - 1]["seq"].asInt();
}
