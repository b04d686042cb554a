/*
 * Sends one JSON request over a fresh loopback TCP connection and reads back one newline-ended
 * JSON answer. Command opens a socket, connects with a receive timeout, writes the compact request
 * followed by a newline, reads up to the first newline and parses it. Each failing step returns an
 * {"ok": false, "error": ...} object instead of throwing, so callers always get an object. Call
 * copies the arguments, adds "cmd" to the copy and passes it to Command.
 */
#include "ControlPortClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "JsonText.h"

namespace {

// This caps how much is buffered while waiting for a newline: 64 MiB.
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

bool Connect(const Socket& sock, int port, int timeout_seconds)
{
    // SO_RCVTIMEO makes each recv fail after timeout_seconds without data, so a silent server ends
    // ReadLine instead of hanging the test.
    timeval timeout{timeout_seconds, 0};
    setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return connect(sock.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

bool SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // kill the test process.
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
    char buffer[65536];
    while (line.find('\n') == std::string::npos) {
        // The cap is checked before each read, so the line can grow up to one buffer past it
        // before the read fails.
        if (line.size() > kMaxAnswerBytes) {
            return false;
        }
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    // Bytes after the first newline are dropped; only the first answer counts.
    line.resize(line.find('\n'));
    return true;
}

} // namespace

ControlPortClient::ControlPortClient(int port, int timeout_seconds) : port_(port), timeout_seconds_(timeout_seconds)
{
}

Json::Value ControlPortClient::Command(const Json::Value& request) const
{
    Socket sock;
    // Port 0, the constructor's default, means no port has been set.
    if (sock.fd() < 0 || port_ <= 0) {
        return Failure("no control port");
    }
    if (!Connect(sock, port_, timeout_seconds_)) {
        return Failure("cannot connect to the control port");
    }
    std::string line;
    if (!SendAll(sock.fd(), JsonText::Compact(request) + "\n") || !ReadLine(sock.fd(), line)) {
        return Failure("no answer on the control port");
    }
    Json::Value answer;
    if (!JsonText::Parse(line, answer) || !answer.isObject()) {
        // The raw line goes into the error to show what came back.
        return Failure("answer is not a JSON object: " + line);
    }
    return answer;
}

Json::Value ControlPortClient::Call(const std::string& cmd, const Json::Value& arguments) const
{
    // A non-object argument, such as null or an array, becomes an empty object, and "cmd"
    // overwrites any "cmd" already in the arguments.
    Json::Value request = arguments.isObject() ? arguments : Json::Value(Json::objectValue);
    request["cmd"] = cmd;
    return Command(request);
}
