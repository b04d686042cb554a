/*
 * Fills the global settings from a parsed INI file. ReadPaths turns directory keys into
 * directories ending in "/", resolving "./" against the exe_dir that ExecutableDirectory supplies.
 * ReadLink reads the broker, platform and TLS keys, each falling back to a default when empty or
 * missing.
 */
#include "LinkerConfig.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "INIParser.h"
#include "ZarniTlsSettings.h"

_LinkerConfig g_conf;

namespace {

// "./" (the default) stands for the executable's directory; any other
// directory gets its closing "/".
std::string Directory(const std::string& value, const std::string& exe_dir)
{
    if (value.empty() || value == "./") {
        return exe_dir;
    }
    // Example: "/var/db" becomes "/var/db/", and "db" becomes "db/", which is relative to the
    // working directory.
    return value.back() == '/' ? value : value + "/";
}

}  // namespace

void _LinkerConfig::ReadPaths(const INIParser& ini, const std::string& exe_dir)
{
    db_dir = Directory(ini.GetString(kSection, "DB_DIR", "./"), exe_dir);
    log_file = Directory(ini.GetString(kSection, "LOG_DIR", "./"), exe_dir) + "rilo.log";
    // A file size below kMinLogFileSize is raised to it, and a file count below 1 is raised to 1.
    log_file_size = std::max(kMinLogFileSize, ini.GetInt(kSection, "LOG_FILESIZE", 1048576));
    log_level_file = ini.GetInt(kSection, "LOG_LEVEL_FILE", 20);
    log_level_term = ini.GetInt(kSection, "LOG_LEVEL_TERM", 20);
    log_file_num = std::max(1, ini.GetInt(kSection, "LOG_FILENUM", 3));
}

void _LinkerConfig::ReadLink(const INIParser& ini)
{
    ifr_name = ini.GetString(kSection, "IfrName", "enp2s0");
    broker_host = ini.GetString(kSection, "LINKGW_HOST", "127.0.0.1");
    broker_port = ini.GetInt(kSection, "LINKGW_PORT", 0);
    client_id = ini.GetString(kSection, "LINKGW_CLIENT_ID", "");
    user_name = ini.GetString(kSection, "LINKGW_USERNAME", "");
    password = ini.GetString(kSection, "LINKGW_PASSWORD", "");
    // The current api_host is the fallback, so a missing key keeps the built-in host.
    api_host = ini.GetString(kSection, "API_HOST", api_host);
    certification_id = ini.GetString(kSection, "CertificationID", "");
    certification_key = ini.GetString(kSection, "CertificationKey", "");
    // Verification stays on unless SaysOff accepts the text of TLSVerify.
    tls_verify = !ZarniTlsSettings::SaysOff(ini.GetValue(kSection, "TLSVerify"));
    ca_file = ini.GetString(kSection, "CACertFile", ZarniTlsSettings::kDefaultCaFile);
}

std::string _LinkerConfig::ExecutableDirectory()
{
    char path[PATH_MAX];
    // readlink does not end the path with a NUL, so the returned length bounds it. A result that
    // fills the whole buffer may be cut short, so the fallback is used instead. The kept prefix
    // runs up to and including the last "/".
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) {
        return "/opt/zarni/";
    }
    std::string directory(path, static_cast<size_t>(length));
    return directory.substr(0, directory.rfind('/') + 1);
}

std::string _LinkerConfig::DatabaseFile() const
{
    return (db_dir.empty() ? std::string("./db/") : db_dir) + "rilo.db";
}
