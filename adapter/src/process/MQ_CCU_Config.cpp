/*
 * Loads the adapter's JSON configuration into one process-wide instance and reads the box id from
 * a text file. open() reads the whole file and rejects it when it is larger than kMaxFileBytes or
 * not a JSON object. It then resets broker_addr, log_level and req_queue_size before taking
 * whichever of them are present.
 */
#include "MQ_CCU_Config.h"

#include <fstream>
#include <iterator>

#include "CheckedJson.h"
#include "LSC_Logger.h"

namespace {

bool ReadBounded(const std::string& path, size_t maxBytes, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in.rdbuf()), std::istreambuf_iterator<char>());
    // A file of exactly maxBytes passes. A file that cannot be opened fails the same way as one
    // that is too large.
    return text.size() <= maxBytes;
}

} // namespace

MQ_CCU_Config& MQ_CCU_Config::instance()
{
    // Built on the first call; later calls return the same object.
    static MQ_CCU_Config config;
    return config;
}

int MQ_CCU_Config::open(const std::string& path)
{
    std::string text;
    if (!ReadBounded(path, kMaxFileBytes, text)) {
        LSC_WARN("open config info file:%s failed.\n", path.c_str());
        return -1;
    }
    Json::Value root;
    std::string error;
    if (!CheckedJson::parseObject(text, root, error)) {
        LSC_WARN("Message format is wrong.\n");
        return -1;
    }
    // Cleared so a second open() does not keep values missing from the new file. Absent members
    // leave them empty or zero. A member of the wrong type is only logged, and open() still
    // returns 0.
    brokerAddr_.clear();
    logLevel_.clear();
    reqQueueSize_ = 0;
    if (root.isMember("broker_addr") && !CheckedJson::getString(root, "broker_addr", brokerAddr_)) {
        LSC_WARN("config member broker_addr is not a string, ignored.\n");
    }
    if (root.isMember("log_level") && !CheckedJson::getString(root, "log_level", logLevel_)) {
        LSC_WARN("config member log_level is not a string, ignored.\n");
    }
    if (root.isMember("req_queue_size") && !CheckedJson::getInt(root, "req_queue_size", reqQueueSize_)) {
        LSC_WARN("config member req_queue_size is not an integer, ignored.\n");
    }
    return 0;
}

std::string MQ_CCU_Config::getCcuId(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    std::string line;
    char c = 0;
    // Reads at most kMaxCcuIdChars characters of the first line. For example "GW01 \r\n" gives
    // "GW01", and an empty or blank file gives "".
    while (line.size() < kMaxCcuIdChars && in.get(c) && c != '\n') {
        line += c;
    }
    size_t end = line.find_last_not_of(" \t\r");
    return end == std::string::npos ? "" : line.substr(0, end + 1);
}
