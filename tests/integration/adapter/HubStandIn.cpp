#include "HubStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "JsonText.h"

HubStandIn::HubStandIn(std::vector<std::string> extraArgs) : extraArgs_(std::move(extraArgs)) {}

HubStandIn::~HubStandIn() { Stop(); }

bool HubStandIn::Start()
{
    std::vector<std::string> argv = {"/usr/bin/python3", HUB_STANDIN_PATH, "--port", "0", "--control-port", "0",
                                     "--workdir", dir_.path()};
    argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
    if (!process_.Start(argv, dir_.File("hubservice.log"))) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        Json::Value state;
        if (access(dir_.File("hubservice.json").c_str(), R_OK) == 0) {
            state = ParseJson(TempDir::ReadFile(dir_.File("hubservice.json")));
        }
        if (state.isObject()) {
            port_ = state["port"].asInt();
            controlPort_ = state["control_port"].asInt();
            return port_ > 0 && controlPort_ > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void HubStandIn::Stop() { process_.Stop(); }

Json::Value HubStandIn::Call(const std::string& cmd, Json::Value args)
{
    Json::Value failed(Json::objectValue);
    failed["ok"] = false;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(controlPort_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{130, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return failed;
    }
    args["cmd"] = cmd;
    std::string line = CompactJson(args) + "\n";
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[65536];
    while (answer.empty() || answer.back() != '\n') {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            break;
        }
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    Json::Value result = ParseJson(answer);
    return result.isObject() ? result : failed;
}

Json::Value HubStandIn::WaitRequests(const std::string& opcode, int count, int since, double timeoutSeconds)
{
    Json::Value args(Json::objectValue);
    args["opcode"] = opcode;
    args["count"] = count;
    args["since"] = since;
    args["timeout"] = timeoutSeconds;
    Json::Value answer = Call("wait_request", args);
    return answer["ok"].asBool() ? answer["requests"] : Json::Value(Json::arrayValue);
}

Json::Value HubStandIn::Requests(const std::string& opcode, int since)
{
    Json::Value args(Json::objectValue);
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
    return all.empty() ? 0 : all[all.size() - 1]["seq"].asInt();
}
