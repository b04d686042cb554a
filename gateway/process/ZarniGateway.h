#pragma once

#include <string>

#include "ZarniCoreConfigData.h"
#include "ZarniResult.h"

class GatewaySettings;
class IZarniGateway;
class ZarniGatewayCore;

// Builds the gateway from the settings and tears it down again: property
// store, directories, logs, databases, seeded automations, the local broker,
// the identity, and the gateway core. The operations are static, as the
// process has one gateway.
class ZarniGateway {
public:
    static constexpr int kDefaultFirmwareVersion = 3;
    static constexpr int kInterfaceAddressTries = 11;
    static constexpr const char* kUpgradeMarkerFile = "upgradeinfo.ini";
    static constexpr const char* kDefaultPlatformToken =
        "pXv7hJq2tLw9sKd4fYg8bNc1mRz6aWe3uTj5oPi0lHk7nVx2qGs9yBf4dCr8eMa1wZu6jLp3hQo5vXn0kTb7yE==";

    static int InitZarniGateway(const std::string& run_path, const std::string& mac_hex,
                                const Zarni_Core_Config_Data& config, const std::string& version);
    static int QueryZarniGatewayInterface(IZarniGateway** out);
    static int StartZarniGateway();
    static void StopZarniGateway();
    static void UninitZarniGateway();
    static void ClearAllDB(const std::string& app_dir);
    // 1 master, 2 slave, 3 single; other modes change nothing.
    static void SetGatewayRunMode(int mode);
    static int SetQRcodeOnOff(int on);
    static int GetQRcodeOnOff();
    static int InitZarniGatewaySoftwareVersion();
    // The upgrade marker outlives a reboot where the box keeps its state:
    // in the directory of QHB_UPGRADE_DIR when set, else the run directory.
    static std::string UpgradeMarkerPath();
    static bool IsInited();
    static int GetSoftwareVersion();

private:
    // Who the gateway is at the platform, from the configuration record,
    // the settings files, the database and the network interface.
    struct GatewayIdentity {
        std::string product_id;
        std::string product_key;
        std::string certification_id;
        std::string certification_key;
        std::string platform_token;
        std::string mac;
        std::string serial_number;
    };

    // Publishes the application and configuration paths; returns the
    // application directory.
    static std::string PublishPaths(const std::string& run_path, const Zarni_Core_Config_Data& config);
    static void MakeDirectories(const GatewaySettings& settings, const Zarni_Core_Config_Data& config,
                                const std::string& app_dir);
    static int InitLogs(const GatewaySettings& settings, const Zarni_Core_Config_Data& config,
                        const std::string& app_dir);
    // Probes the database directory and creates the tables: 0, or -1 with
    // the reason logged and shown on the console.
    static int InitDatabases(const std::string& app_dir);
    static void PublishSettings(const GatewaySettings& settings, const Zarni_Core_Config_Data& config);
    // The platform's endpoints into the property store.
    static void PublishEndpoints(const GatewaySettings& settings, const Zarni_Core_Config_Data& config);
    static ZarniGatewayCore* CreateCore(const std::string& version);
    static int StartLocalBroker(const GatewaySettings& settings, const Zarni_Core_Config_Data& config);
    // 0, or -1 with the missing part logged.
    static int ResolveIdentity(const GatewaySettings& settings, const Zarni_Core_Config_Data& config,
                               const std::string& mac_hex, GatewayIdentity& identity);
    // Waits up to kInterfaceAddressTries seconds for the interface to have
    // an address, which is only logged.
    static void WaitForInterfaceAddress(const std::string& interface_name);
    static std::string ChooseMac(const GatewaySettings& settings, const std::string& mac_hex,
                                 const std::string& interface_name);
    static std::string ChooseSerial(const std::string& user_serial);
    static void CheckVersionReport(int firmware_version);
};
