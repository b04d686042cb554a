/*
 * Validates the adapter's command line and applies it. parse() first scans for -v anywhere, which
 * takes precedence over everything else. It then reads the rest as -d or as option-value pairs,
 * checking each value before storing it. The first bad or unknown option stops parsing with
 * kUsageError and a message in error; fields set by earlier options stay set.
 */
#include "AdapterOptions.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool ParsePort(const std::string& text, int& port)
{
    // At most five digits, so atoi cannot overflow. "0" and "70000" fail the range check, and
    // "08080" is accepted as 8080.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    int value = std::atoi(text.c_str());
    if (value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

bool IsHostName(const std::string& host)
{
    // Checks only the characters (letters, digits, dots and hyphens) and the 253-character limit,
    // not how labels are laid out.
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

bool IsGatewayId(const std::string& id)
{
    // One to 64 letters or digits.
    if (id.empty() || id.size() > 64) {
        return false;
    }
    for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

const char* AdapterOptions::usage()
{
    return "usage: tarvomelora [-v] [-d] [--root DIR] [--gw-id ID] [--broker HOST:PORT] [--hub-port N] "
           "[--debug-port N] [--config FILE] [--room-file FILE]\n";
}

AdapterOptions::Action AdapterOptions::parse(int argc, const char* const* argv, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) {
            return Action::kVersion;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-d") {
            debug = true;
            continue;
        }
        // Every option other than -d takes the next argument as its value; an option in last place
        // without one is reported here.
        if (i + 1 >= argc) {
            error = "unknown or incomplete option " + arg;
            return Action::kUsageError;
        }
        std::string value = argv[++i];
        if (arg == "--root") {
            // Trailing slashes are removed, so "/opt/box//" becomes "/opt/box". A lone "/" is kept
            // and then stored as an empty root, so path() leaves fixed paths unchanged.
            while (value.size() > 1 && value.back() == '/') {
                value.pop_back();
            }
            if (value.empty() || value[0] != '/') {
                error = "--root needs an absolute directory";
                return Action::kUsageError;
            }
            root = value == "/" ? "" : value;
        } else if (arg == "--config" || arg == "--room-file") {
            // A trailing slash would name a directory rather than a file.
            if (value.empty() || value[0] != '/' || value.back() == '/') {
                error = arg + " needs an absolute file name";
                return Action::kUsageError;
            }
            (arg == "--config" ? configPath : roomPath) = value;
        } else if (arg == "--gw-id") {
            if (!IsGatewayId(value)) {
                error = "--gw-id needs letters and digits";
                return Action::kUsageError;
            }
            gwId = value;
        } else if (arg == "--broker") {
            // The last colon splits host from port, so "broker.local:1883" gives host
            // "broker.local" and port 1883. With no colon the host is empty and is rejected before
            // the port is read.
            size_t colon = value.rfind(':');
            std::string host = colon == std::string::npos ? "" : value.substr(0, colon);
            if (!IsHostName(host) || !ParsePort(value.substr(colon + 1), brokerPort)) {
                error = "--broker needs HOST:PORT";
                return Action::kUsageError;
            }
            brokerHost = host;
        } else if (arg == "--hub-port") {
            if (!ParsePort(value, hubPort)) {
                error = "--hub-port needs a port number";
                return Action::kUsageError;
            }
        } else if (arg == "--debug-port") {
            if (!ParsePort(value, debugPort)) {
                error = "--debug-port needs a port number";
                return Action::kUsageError;
            }
        } else {
            error = "unknown option " + arg;
            return Action::kUsageError;
        }
    }
    return Action::kRun;
}
