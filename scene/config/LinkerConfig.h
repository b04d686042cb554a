#pragma once

#include <string>

class INIParser;

// The scene engine's settings, read once from its configuration file
// (section "COMMON") at start and only read afterwards.
struct _LinkerConfig {
    static constexpr const char* kSection = "COMMON";
    static constexpr int kMinLogFileSize = 1000;

    std::string conf_file;
    // Both end with "/"; "./" in the file means the executable's directory.
    std::string db_dir;
    std::string log_file;
    int log_file_size = 1048576;
    int log_level_file = 20;
    int log_level_term = 20;
    int log_file_num = 3;
    std::string mac;
    std::string ifr_name = "enp2s0";
    std::string broker_host = "127.0.0.1";
    int broker_port = -1;
    std::string client_id;
    std::string user_name;
    std::string password;
    std::string api_host = "https://api.zarni.example";
    std::string certification_id;
    std::string certification_key;
    // Verification of the platform's HTTPS server.
    bool tls_verify = true;
    std::string ca_file = "/etc/ssl/certs/ca-certificates.crt";

    // The log and path keys of the file; exe_dir ends with "/".
    void ReadPaths(const INIParser& ini, const std::string& exe_dir);
    // The link, platform and TLS keys.
    void ReadLink(const INIParser& ini);
    // The directory of the running program with its closing "/", read
    // quietly; "/opt/zarni/" when it cannot be read.
    static std::string ExecutableDirectory();
    // The database file "rilo.db" in the database directory.
    std::string DatabaseFile() const;
};

extern _LinkerConfig g_conf;
