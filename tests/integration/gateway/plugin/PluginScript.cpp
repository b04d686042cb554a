#include "PluginScript.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FreePort.h"
#include "ZarniCore_Utils.h"

namespace {

constexpr int kStartLimitMs = 15000;
constexpr int kReplyLimitSec = 10;

std::string Hex(const std::string& bytes)
{
    return ZarniCore_Utils::GetBufHex(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()), false, true);
}

bool Unhex(const std::string& text, std::string& out)
{
    std::string bytes(text.size() / 2, '\0');
    int capacity = static_cast<int>(bytes.size());
    if (ZarniCore_Utils::HexToBuf(text, reinterpret_cast<unsigned char*>(&bytes[0]), capacity) != 0) {
        return false;
    }
    out = std::move(bytes);
    return true;
}

int ConnectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    timeval limit{kReplyLimitSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

PluginScript::~PluginScript()
{
    if (control_ >= 0) {
        close(control_);
    }
    process_.Stop();
}

bool PluginScript::Start(int broker_port)
{
    const int control_port = FreePort();
    if (!process_.Start({"/usr/bin/python3", SCRIPTED_PLUGIN_PATH, "--broker-port", std::to_string(broker_port),
                         "--control-port", std::to_string(control_port)}) ||
        !WaitForPort(control_port, kStartLimitMs)) {
        return false;
    }
    control_ = ConnectLoopback(control_port);
    return control_ >= 0;
}

bool PluginScript::Publish(const std::string& topic, const std::string& payload)
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::string answer;
    return SendLine("PUB " + Hex(topic) + " " + Hex(payload)) && ReadLine(answer) && answer == "OK";
}

std::vector<PluginScript::Message> PluginScript::Messages()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!SendLine("MSGS " + std::to_string(heard_.size()))) {
        return heard_;
    }
    std::string line;
    while (ReadLine(line) && line != "END") {
        const size_t blank = line.find(' ');
        Message message;
        if (blank != std::string::npos && Unhex(line.substr(0, blank), message.topic) &&
            Unhex(line.substr(blank + 1), message.payload)) {
            heard_.push_back(std::move(message));
        }
    }
    return heard_;
}

bool PluginScript::SendLine(const std::string& line)
{
    if (control_ < 0) {
        return false;
    }
    const std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t wrote = write(control_, text.data() + sent, text.size() - sent);
        if (wrote <= 0) {
            return false;
        }
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

bool PluginScript::ReadLine(std::string& line)
{
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        const ssize_t got = read(control_, buffer, sizeof(buffer));
        if (got <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}
