#include "QZChannelDev.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool QZChannelDev::applyEvent(const std::string& opcode, const Json::Value& arg)
{
    // "SWITCH" belongs to switches and dimmers, and the answer to "SETUP_NODE"
    // is the node's room entry: neither is a status of the other kinds.
    if (arg.isNull() || opcode == "SWITCH" || opcode == "SETUP_NODE") {
        return false;
    }
    applyStatus(arg);
    return false;
}

bool QZChannelDev::integerField(const std::string& text, Json::Value& fields, const char* name)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    fields[name] = static_cast<int>(value);
    return true;
}
