#include "PlatformStandin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "JsonText.h"

namespace {

constexpr int kCommandTimeoutSeconds = 60;
constexpr size_t kMaxAnswerBytes = 64u << 20;

Json::Value Failure(const std::string& error)
{
    Json::Value answer(Json::objectValue);
    answer["ok"] = false;
    answer["error"] = error;
    return answer;
}

class Socket {
public:
    Socket() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReadLine(int fd, std::string& line)
{
    char buffer[4096];
    while (line.find('\n') == std::string::npos) {
        if (line.size() > kMaxAnswerBytes) {
            return false;
        }
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    line.resize(line.find('\n'));
    return true;
}

} // namespace

PlatformStandin::~PlatformStandin() { Stop(); }

std::string PlatformStandin::ToolDir()
{
    const char* source = getenv("ZARNI_SOURCE_DIR");
    if (source && *source) {
        return std::string(source) + "/tools/platform";
    }
    // Run outside ctest: this file lies in tests/support of the source tree.
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/support/")) + "/tools/platform";
}

Json::Value PlatformStandin::Catalog()
{
    Json::Value catalog;
    JsonText::Parse(TempDir::ReadFile(ToolDir() + "/templates/products.json"), catalog);
    return catalog;
}

bool PlatformStandin::Start(int timeout_ms)
{
    const std::string script = ToolDir() + "/platform_standin.py";
    if (!process_.Start({"/usr/bin/python3", script, "--work-dir", dir_.path()}, dir_.File("standin.out"))) {
        error_ = "cannot start " + script;
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ReadState()) {
        if (!process_.Running()) {
            error_ = "the stand-in ended: " + TempDir::ReadFile(dir_.File("standin.out"));
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "no state file within the time limit";
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool PlatformStandin::ReadState()
{
    Json::Value state;
    if (!JsonText::Parse(TempDir::ReadFile(dir_.File("platform_state.json")), state) || !state.isObject() ||
        !state["pid"].isInt() || state["pid"].asInt() != process_.pid()) {
        return false;
    }
    api_base_ = state["api_base"].asString();
    ca_file_ = state["ca_file"].asString();
    https_port_ = state["https_port"].asInt();
    mqtt_port_ = state["mqtt_port"].asInt();
    mqtt_tls_port_ = state["mqtt_tls_port"].asInt();
    control_port_ = state["control_port"].asInt();
    return true;
}

void PlatformStandin::Stop() { process_.Stop(5000); }

Json::Value PlatformStandin::Command(const Json::Value& request)
{
    Socket sock;
    if (sock.fd() < 0 || control_port_ <= 0) {
        return Failure("no control port");
    }
    timeval timeout{kCommandTimeoutSeconds, 0};
    setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(control_port_));
    if (connect(sock.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        return Failure("cannot connect to the control port");
    }
    std::string line;
    if (!SendAll(sock.fd(), JsonText::Compact(request) + "\n") || !ReadLine(sock.fd(), line)) {
        return Failure("no answer on the control port");
    }
    Json::Value answer;
    if (!JsonText::Parse(line, answer) || !answer.isObject()) {
        return Failure("answer is not a JSON object: " + line);
    }
    return answer;
}

Json::Value PlatformStandin::Call(const std::string& cmd, const Json::Value& arguments)
{
    Json::Value request = arguments.isObject() ? arguments : Json::Value(Json::objectValue);
    request["cmd"] = cmd;
    return Command(request);
}

Json::Value PlatformStandin::Activate(const std::string& product_id, const std::string& mac)
{
    Json::Value arguments;
    arguments["product_id"] = product_id;
    arguments["mac"] = mac;
    Json::Value answer = Call("activate", arguments);
    return answer["ok"].asBool() ? answer["device"] : Json::Value();
}

Json::Value PlatformStandin::HttpRequests(const std::string& path_prefix, int since)
{
    Json::Value arguments(Json::objectValue);
    if (!path_prefix.empty()) {
        arguments["path_prefix"] = path_prefix;
    }
    arguments["since"] = since;
    Json::Value answer = Call("http_requests", arguments);
    return answer["ok"].asBool() ? answer["requests"] : Json::Value(Json::arrayValue);
}

bool PlatformStandin::HttpFault(const Json::Value& rule) { return Call("http_fault", rule)["ok"].asBool(); }

bool PlatformStandin::ClearFaults() { return Call("clear_faults")["ok"].asBool(); }

int PlatformStandin::LastSeq()
{
    Json::Value answer = Call("last_seq");
    return answer["last_seq"].isInt() ? answer["last_seq"].asInt() : 0;
}
