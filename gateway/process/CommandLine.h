#pragma once

#include <string>

// The options of qhb: -h, -v, -console, -a run path, -c config path and
// -d db path. An option's value follows it ("-c /etc/qhb") or is joined to
// it ("-c/etc/qhb"); "-console" is always the console switch.
class CommandLine {
public:
    enum class Action { kRun, kHelp, kVersion, kError };

    // The room of the path fields of the core configuration record.
    static constexpr size_t kMaxPathLength = 256;

    // -h and -v end the parse where they stand, as the first of them wins.
    Action Parse(int argc, char** argv);

    const std::string& program() const { return program_; }
    bool console() const { return console_; }
    const std::string& app_path() const { return app_path_; }
    const std::string& config_path() const { return config_path_; }
    const std::string& db_path() const { return db_path_; }
    const std::string& error() const { return error_; }

    // What the working process runs as: -a when given, else argv[0].
    std::string RunPath() const { return app_path_.empty() ? program_ : app_path_; }
    // Everything before the last "/" of a path; empty without one.
    static std::string DirectoryOf(const std::string& path);
    static std::string Usage(const std::string& program);

private:
    bool TakeValue(char option, const std::string& value);

    std::string program_ = "qhb";
    bool console_ = false;
    std::string app_path_;
    std::string config_path_;
    std::string db_path_;
    std::string error_;
};
