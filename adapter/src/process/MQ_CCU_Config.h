#pragma once

#include <string>

// The adapter's configuration file and the hub id file. The three values are
// read and kept; the broker address and log level in use come from elsewhere.
class MQ_CCU_Config {
public:
    static MQ_CCU_Config& instance();

    // Reads the JSON object at path. 0, or -1 when the file is missing,
    // too long or not a JSON object.
    int open(const std::string& path);
    // The hub id: the first line of the file, at most 63 characters; empty
    // when the file cannot be read.
    static std::string getCcuId(const std::string& path);

    const std::string& brokerAddr() const { return brokerAddr_; }
    const std::string& logLevel() const { return logLevel_; }
    long long reqQueueSize() const { return reqQueueSize_; }

    static constexpr size_t kMaxFileBytes = 64 * 1024;
    static constexpr size_t kMaxCcuIdChars = 63;

private:
    std::string brokerAddr_;
    std::string logLevel_ = "D";
    long long reqQueueSize_ = 0;
};
