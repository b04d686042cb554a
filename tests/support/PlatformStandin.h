#pragma once

#include <json/json.h>

#include <string>

#include "ChildProcess.h"
#include "ControlPortClient.h"
#include "TempDir.h"

// The cloud platform stand-in (tools/platform) run as a child of the test:
// its broker, device protocol and HTTPS API on free loopback ports, driven
// through its JSON-lines control port. Stopped with the object.
class PlatformStandin {
public:
    PlatformStandin() = default;
    ~PlatformStandin();
    PlatformStandin(const PlatformStandin&) = delete;
    PlatformStandin& operator=(const PlatformStandin&) = delete;

    // Starts it and waits until its state file names this child; false (with
    // the reason in LastError) when it does not come up in time.
    bool Start(int timeout_ms = 30000);
    void Stop();

    // One control command; the answer object, or {"ok": false, "error": ...}
    // when the control port could not be reached.
    Json::Value Command(const Json::Value& request);
    // The same with "cmd" set; arguments is an object (or null for none).
    Json::Value Call(const std::string& cmd, const Json::Value& arguments = Json::Value());

    // Conveniences over Call. Activate gives the device record (with
    // "device_id" and "device_key"), null when refused.
    Json::Value Activate(const std::string& product_id, const std::string& mac);
    // Requests received over HTTPS ({method, path, query, headers, body,
    // status, answer, notes}), oldest first.
    Json::Value HttpRequests(const std::string& path_prefix = "", int since = 0);
    bool HttpFault(const Json::Value& rule);
    bool ClearFaults();
    int LastSeq();

    const std::string& api_base() const { return api_base_; }
    const std::string& ca_file() const { return ca_file_; }
    const std::string& work_dir() const { return dir_.path(); }
    int https_port() const { return https_port_; }
    int mqtt_port() const { return mqtt_port_; }
    int mqtt_tls_port() const { return mqtt_tls_port_; }
    int control_port() const { return control_.port(); }
    const std::string& LastError() const { return error_; }

    // tools/platform of the source tree; its products file as JSON, with the
    // hub products' templates filled in from the adapter's family table.
    static std::string ToolDir();
    static Json::Value Catalog();
    // From that file, for tests that play a device the stand-in knows: the
    // id and key of the product of that name, and the device certificate's
    // id and key. The texts live as long as the program; empty when missing.
    static const char* ProductId(const std::string& name);
    static const char* ProductKey(const std::string& name);
    static const char* CertificateId();
    static const char* CertificateKey();

private:
    bool ReadState();

    TempDir dir_;
    ChildProcess process_;
    std::string api_base_;
    std::string ca_file_;
    int https_port_ = 0;
    int mqtt_port_ = 0;
    int mqtt_tls_port_ = 0;
    ControlPortClient control_;
    std::string error_;
};
