/*
 * Brings up the gateway process and shuts it down again. InitZarniGateway runs the steps in a
 * fixed order: publish paths, read settings, make directories, open logs, check and open
 * databases, publish endpoints and settings into Property, create the core, start the local MQTT
 * broker, and resolve the identity that goes to the core. Each value comes from the application's
 * configuration record when that gives it and from the settings files otherwise. File-scope
 * atomics hold the init flag and versions. StopZarniGateway, then UninitZarniGateway, undo the
 * work, and both clear the flag so init can run again.
 */
#include "SettingKeys.h"
#include "ZarniGateway.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>

#include "AutomationSeeder.h"
#include "CoreDatabase.h"
#include "DatabaseReset.h"
#include "DatabaseSchema.h"
#include "GatewaySettings.h"
#include "IGatewayFacade.h"
#include "IniEditor.h"
#include "ModuleDatabase.h"
#include "Property.h"
#include "RunDirectory.h"
#include "StorageProbe.h"
#include "XLog.h"
#include "XLogFile.h"
#include "ZarniCore_Utils.h"
#include "ZarniGatewayCore.h"
#include "ZarniCoreApi.h"
#include "ZarniMqttServer.h"
#include "ZarniNetwork.h"
#include "ZarniProductManager.h"
#include "ZarniTlsSettings.h"

namespace {

// Set only at the end of a successful InitZarniGateway and cleared by both stop and uninit; a
// failed init leaves it false, so the next call tries again.
std::atomic<bool> gateway_inited_{false};
std::atomic<int> gateway_app_software_version_{0};
// Written before CheckVersionReport, which reads it through InitZarniGatewaySoftwareVersion.
std::atomic<int> gateway_firmware_version_{ZarniGateway::kDefaultFirmwareVersion};
// Exists only while an embedded broker was started; StopZarniGateway stops and releases it.
std::unique_ptr<ZarniMqttServer> zarni_mqtt_server;
// Owns the logger only when this file created it; an existing g_log_instance_ is left alone.
std::unique_ptr<XLog> process_log;
// Makes sure the rolling log file is created once per process, even when init runs again after a
// stop.
bool log_file_opened = false;

// A value of the configuration record when given, else the setting.
int Choose(int record, const GatewaySettings& settings, const char* name, int default_value)
{
    // -1 means "not given". With log_level -1 the LogLevel setting is read, with XLOG_LEVEL_DEBUG
    // when that is absent too; with log_level 3 the result is 3 and the settings are not read.
    return record != -1 ? record : settings.GetApplicationSettings(name, default_value);
}

// A null or empty record text falls back to the settings; user picks the user settings over the
// application settings.
std::string ChooseText(const char* record, const GatewaySettings& settings, const char* name,
                       const std::string& default_value, bool user)
{
    if (record && *record) {
        return record;
    }
    std::string value;
    if (user) {
        settings.GetUserSettings(name, value, default_value);
    } else {
        settings.GetApplicationSettings(name, value, default_value);
    }
    return value;
}

bool MakeDirectory(const std::string& path)
{
    // A path that already exists counts as success, so repeated inits do not fail here.
    return mkdir(path.c_str(), 0775) == 0 || errno == EEXIST;
}

std::string Upper(std::string text)
{
    // Each char is converted to unsigned char first, because std::toupper is undefined for
    // negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// "/var/log" becomes "/var/log/"; "/var/log/" and "" stay as they are.
std::string WithSlash(const std::string& path) { return path.empty() || path.back() == '/' ? path : path + "/"; }

} // namespace

bool ZarniGateway::IsInited() { return gateway_inited_; }

int ZarniGateway::GetSoftwareVersion() { return gateway_app_software_version_; }

// Failing to create the log directory is only logged; init goes on. On a second init the file
// keeps its first size and count, and only the level is applied again. The level is also published
// as a property for other readers.
int ZarniGateway::InitLogs(const GatewaySettings& settings, const Zarni_Core_Config_Data& config,
                           const std::string& app_dir)
{
    std::string base = ChooseText(config.log_path, settings, SettingsKey::kLogPath, "", false);
    if (base.empty()) {
        base = app_dir;
    }
    std::string log_dir = WithSlash(base) + "logs";
    if (!MakeDirectory(log_dir)) {
        XLOG_ERROR("Cannot create log directory %s", log_dir.c_str());
    }
    if (!log_file_opened) {
        XLogFile* file = XLogFile::CreateInstance(log_dir + "/", "gateway.log");
        file->SetFileSize(Choose(config.log_file_size, settings, SettingsKey::kLogFileSize, 1048576));
        file->SetFileCount(Choose(config.log_file_count, settings, SettingsKey::kLogFileCount, 2));
        log_file_opened = true;
    }
    int level = GatewaySettings::ClampLogLevel(Choose(config.log_level, settings, SettingsKey::kLogLevel, XLOG_LEVEL_DEBUG));
    if (!g_log_instance_) {
        process_log = std::make_unique<XLog>();
        g_log_instance_ = process_log.get();
    }
    g_log_instance_->SetLogLevel(level);
    g_lpFuncOnLogCallbackPtr = OnLogCallback_;
    Property::GetInstance()->SetProperty(PropertyKey::kLogLevel, level);
    return 0;
}

// Copies each resolved setting into Property, where CreateCore and ResolveIdentity read them, so
// this must run before both. The local UDP port, master port, broadcast address and legacy-key
// flag come only from the application settings; passing "" to ChooseText makes it always read the
// setting.
void ZarniGateway::PublishSettings(const GatewaySettings& settings, const Zarni_Core_Config_Data& config)
{
    Property* property = Property::GetInstance();
    std::string ptp_ip = ChooseText(config.ptp_server_ip, settings, SettingsKey::kPtpServerIp, "127.0.0.1", false);
    property->SetProperty(PropertyKey::kPtpIp, ptp_ip);
    property->SetProperty(PropertyKey::kPtpPort, Choose(config.ptp_server_port, settings, SettingsKey::kPtpServerPort, 23883));
    property->SetProperty(PropertyKey::kPairOnOff, Choose(config.pairing_onoff, settings, SettingsKey::kPairingOnOff, 1));
    property->SetProperty(PropertyKey::kResetSubDevicesOnOff,
                          Choose(config.reset_subdevices_onoff, settings, SettingsKey::kResetSubDevicesOnOff, 1));
    property->SetProperty(PropertyKey::kRunMode, Choose(config.run_mode, settings, SettingsKey::kRunMode, 0));
    property->SetProperty(PropertyKey::kSlaveAllow, Choose(config.slave_allow, settings, SettingsKey::kSlaverAllow, 0));
    property->SetProperty(PropertyKey::kDetectedMode, Choose(config.detected_mode, settings, SettingsKey::kDetectedMode, 5));
    property->SetProperty(PropertyKey::kNoDeviceHandleMode,
                          Choose(config.nodevice_handle_mode, settings, SettingsKey::kNoDevHMode, 0));
    property->SetProperty(PropertyKey::kSnUseMac, Choose(config.sn_use_mac, settings, SettingsKey::kSnUseMac, 0));
    property->SetProperty(PropertyKey::kUseQrCode, Choose(config.use_qrcode, settings, SettingsKey::kUseQr, 0));
    property->SetProperty(PropertyKey::kUseInner, Choose(config.use_inner, settings, SettingsKey::kUseInner, 1));
    property->SetProperty(PropertyKey::kSubStateInit, Choose(config.sub_state_init, settings, SettingsKey::kSubStateInit, 0));
    property->SetProperty(PropertyKey::kDownTemplate, Choose(config.download_template, settings, SettingsKey::kDownTemplate, 1));
    property->SetProperty(PropertyKey::kUpQueueSize, Choose(config.upload_queue_size, settings, SettingsKey::kUpQueueSize, 0));
    property->SetProperty(PropertyKey::kDevNoBindPtp, Choose(config.dev_nobind_ptp, settings, SettingsKey::kDevNoBindPtp, 0));
    property->SetProperty(PropertyKey::kLocalUdpPort, settings.GetApplicationSettings(SettingsKey::kLocalUdpPort, 0));
    property->SetProperty(PropertyKey::kLocalMasterPort,
                          settings.GetApplicationSettings(SettingsKey::kLocalMasterPort, 10000));
    property->SetProperty(PropertyKey::kLocalBroadcastAddr,
                          ChooseText("", settings, SettingsKey::kLocalBroadcastAddr, "255.255.255.255", false));
    // Defaults to true, so the legacy key agreement stays allowed unless settings turn it off.
    bool legacy_keys = settings.GetApplicationSettings(SettingsKey::kLocalLegacyKeys, true);
    property->SetProperty(PropertyKey::kLocalLegacyKeys, legacy_keys ? 1 : 0);
    if (legacy_keys) {
        XLOG_INFO("Local apps may use the 4-byte key agreement (LocalLegacyKeys)");
    }
}

// embed_ptp_server -1 reads EmbedPTPServer, default true; any other value embeds when nonzero.
// When not embedded, nothing starts and 0 is returned. A broker that fails to come up stays in
// zarni_mqtt_server until StopZarniGateway releases it.
int ZarniGateway::StartLocalBroker(const GatewaySettings& settings, const Zarni_Core_Config_Data& config)
{
    bool embed = config.embed_ptp_server != -1 ? config.embed_ptp_server != 0
                                               : settings.GetApplicationSettings(SettingsKey::kEmbedPtpServer, true);
    if (!embed) {
        XLOG_INFO("Use extend ptp server.");
        return 0;
    }
    zarni_mqtt_server = std::make_unique<ZarniMqttServer>();
    zarni_mqtt_server->StartMqttServer();
    XLOG_INFO("Wait inner mqtt server initiate...");
    if (zarni_mqtt_server->WaitServerInitiated() != 0) {
        XLOG_ERROR("Inner mqtt server did not start, application exit.");
        return -1;
    }
    XLOG_INFO("Inner mqtt server initiated.");
    return 0;
}

// The MAC from the caller, or else from the user settings, is upper-cased before it is compared
// with the MAC stored in the database. Example: stored "AABBCCDDEEFF" and given "aabbccddee00"
// differ, so the stored MAC, device id and key are cleared and "AABBCCDDEE00" is used. A stored
// MAC wins when none is given or when both match. When both are empty, id and key are cleared.
// Only then is the adapter MAC of interface_name read; if that fails too, an empty result is
// returned.
std::string ZarniGateway::ChooseMac(const GatewaySettings& settings, const std::string& mac_hex,
                                    const std::string& interface_name)
{
    std::string user_mac = mac_hex;
    if (user_mac.empty()) {
        settings.GetUserSettings(SettingsKey::kGatewayMac, user_mac, "");
    }
    user_mac = Upper(user_mac);
    CoreDatabase* db = CoreDatabase::GetInstance();
    std::string db_mac;
    db->GetGatewayProperty(PropertyKey::kDeviceMac, db_mac, "");
    std::string mac;
    if (!db_mac.empty() && user_mac.empty()) {
        XLOG_INFO("Gateway db mac address %s", db_mac.c_str());
        mac = db_mac;
    } else if (!db_mac.empty() && user_mac != db_mac) {
        XLOG_INFO("Gateway user mac %s is not equal to db mac %s , need reactivate", user_mac.c_str(),
                  db_mac.c_str());
        db->SetGatewayProperty(PropertyKey::kDeviceMac, "");
        db->SetGatewayProperty(PropertyKey::kDeviceId, 0);
        db->SetGatewayProperty(PropertyKey::kDeviceKey, "");
        XLOG_INFO("Gateway user mac %s", user_mac.c_str());
        mac = user_mac;
    } else if (!db_mac.empty()) {
        XLOG_INFO("Gateway db mac %s", db_mac.c_str());
        mac = db_mac;
    } else if (!user_mac.empty()) {
        XLOG_INFO("Gateway db user_mac address %s", user_mac.c_str());
        mac = user_mac;
    } else {
        XLOG_INFO("Gateway user mac and db mac are both empty , need reactivate");
        db->SetGatewayProperty(PropertyKey::kDeviceId, 0);
        db->SetGatewayProperty(PropertyKey::kDeviceKey, "");
    }
    if (mac.empty() && ZarniNetwork::GetAdapterMacAddress(mac, interface_name) == 0) {
        XLOG_INFO("Gateway hardware adapter mac address %s", mac.c_str());
    }
    return mac;
}

// Works like ChooseMac for the serial. The only difference: a mismatch clears only the stored
// serial, not the device id or key.
std::string ZarniGateway::ChooseSerial(const std::string& user_serial)
{
    CoreDatabase* db = CoreDatabase::GetInstance();
    std::string db_serial;
    db->GetGatewayProperty(PropertyKey::kDeviceSn, db_serial, "");
    if (db_serial.empty()) {
        if (!user_serial.empty()) {
            XLOG_INFO("Gateway db user_sn %s", user_serial.c_str());
        }
        return user_serial;
    }
    if (user_serial.empty()) {
        XLOG_INFO("Gateway db sn %s", db_serial.c_str());
        return db_serial;
    }
    if (user_serial != db_serial) {
        XLOG_INFO("Gateway user sn %s is not equal to db sn %s , need reactivate", user_serial.c_str(),
                  db_serial.c_str());
        db->SetGatewayProperty(PropertyKey::kDeviceSn, "");
        XLOG_INFO("Gateway user sn %s", user_serial.c_str());
        return user_serial;
    }
    XLOG_INFO("Gateway db sn %s", db_serial.c_str());
    return db_serial;
}

// Uses the directory RunDirectory gives for QHB_UPGRADE_DIR when it is not empty, else the run
// directory.
std::string ZarniGateway::UpgradeMarkerPath()
{
    std::string dir = RunDirectory::DirectoryIn("QHB_UPGRADE_DIR");
    return (dir.empty() ? RunDirectory::Path() : dir) + "/" + kUpgradeMarkerFile;
}

// Starts from the firmware version, which a stored upgrade version overrides. An upgrade marker
// whose UpgradeState is 1 then supplies the target. Example: firmware 100, stored 100, marker
// target 101 gives 101, which is written to the database and to FirmwareVer in the settings file.
// A failed settings write is only logged.
int ZarniGateway::InitZarniGatewaySoftwareVersion()
{
    int firmware = gateway_firmware_version_;
    int current = firmware;
    CoreDatabase::GetInstance()->GetGatewayProperty(PropertyKey::kSoftwareUpgradeVersion, current, firmware);
    IniEditor marker;
    if (marker.Load(UpgradeMarkerPath().c_str()) == 1 &&
        marker.GetInt(SettingsSection::kUpgrade, SettingsKey::kUpgradeState, 0) == 1) {
        int target = marker.GetInt(SettingsSection::kUpgrade, SettingsKey::kTargetVersion, firmware);
        XLOG_INFO("Init get Gateway ver:%d,appver:%d", target, current);
        if (target != current) {
            current = target;
            CoreDatabase::GetInstance()->SetGatewayProperty(PropertyKey::kSoftwareUpgradeVersion, current);
            IniEditor settings;
            if (settings.Load(GatewaySettings::SettingsFilePath().c_str()) != 1 ||
                settings.SetInt(SettingsSection::kApplication, SettingsKey::kFirmwareVer, current, 10) != 1) {
                XLOG_ERROR("ini set ver error!ver:%d", current);
            }
        }
    }
    gateway_app_software_version_ = current;
    return current;
}

// Compares the version last reported, which defaults to the firmware version, with the current
// one, and tells the core whether an upgrade report is due. Needs the core, so InitZarniGateway
// calls it after CreateCore.
void ZarniGateway::CheckVersionReport(int firmware_version)
{
    int current = InitZarniGatewaySoftwareVersion();
    int reported = firmware_version;
    CoreDatabase::GetInstance()->GetGatewayProperty(PropertyKey::kSoftwareVersion, reported, firmware_version);
    ZarniGatewayCore* core = ZarniGatewayCore::GetInstanceOnly();
    if (reported != current) {
        XLOG_INFO("Need Report Version Upgrade,old ver:%d;new ver:%d", reported, current);
        core->SetReportVersionUpgrade(true, reported, current);
    } else {
        core->SetReportVersionUpgrade(false, reported, current);
    }
}

int ZarniGateway::InitDatabases(const std::string& app_dir)
{
    const std::string db_dir = DatabaseSchema::DatabaseDirectory(app_dir);
    std::string why;
    // Tables are created only when the probe finds the directory writable, because && stops at the
    // first failure.
    if (StorageProbe::CheckWritable(db_dir, why) == 0 && DatabaseSchema::InitDBAndTables(app_dir) == 0) {
        return 0;
    }
    // The probe fills in why only on its own failure; when the table setup fails, this fixed text
    // stands in.
    if (why.empty()) {
        why = "the database files cannot be opened";
    }
    XLOG_ERROR("Gateway database directory %s cannot be written: %s. application exit.", db_dir.c_str(), why.c_str());
    // The log may lie on the same failed storage; the console shows it too.
    fprintf(stderr, "qhb: database directory %s cannot be written: %s\n", db_dir.c_str(), why.c_str());
    return -1;
}

// "/opt/gw/qhb" gives "/opt/gw"; a bare "qhb" has no slash and gives ".". The config path is
// published only when the record gives one.
std::string ZarniGateway::PublishPaths(const std::string& run_path, const Zarni_Core_Config_Data& config)
{
    Property* property = Property::GetInstance();
    size_t slash = run_path.rfind('/');
    std::string app_dir = slash == std::string::npos ? "." : run_path.substr(0, slash);
    property->SetProperty(PropertyKey::kAppPath, app_dir);
    if (config.config_path[0]) {
        property->SetProperty(PropertyKey::kConfigPath, config.config_path);
    }
    return app_dir;
}

// Results of MakeDirectory are ignored here; an unusable database directory is caught later by
// InitDatabases.
void ZarniGateway::MakeDirectories(const GatewaySettings& settings, const Zarni_Core_Config_Data& config,
                                   const std::string& app_dir)
{
    MakeDirectory(app_dir + "/db");
    MakeDirectory(app_dir + "/conf");
    std::string db_path = ChooseText(config.db_path, settings, SettingsKey::kDbPath, "", false);
    if (!db_path.empty()) {
        MakeDirectory(db_path);
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, db_path);
    }
}

// IsOfficial and CMSSL default to false, the hosts to empty and the port to 0. The database takes
// the new values first and then reloads its core properties.
void ZarniGateway::PublishEndpoints(const GatewaySettings& settings, const Zarni_Core_Config_Data& config)
{
    CoreDatabase* db = CoreDatabase::GetInstance();
    bool official = config.is_official != -1 ? config.is_official != 0
                                             : settings.GetApplicationSettings(SettingsKey::kIsOfficial, false);
    bool cm_ssl = config.cloud_ssl != -1 ? config.cloud_ssl != 0 : settings.GetApplicationSettings(SettingsKey::kCmSsl, false);
    db->ReSetCorePROPERTY(official, ChooseText(config.api_host, settings, SettingsKey::kApiHost, "", false),
                          ChooseText(config.cloud_host, settings, SettingsKey::kCmHost, "", false),
                          Choose(config.cloud_port, settings, SettingsKey::kCmPort, 0), cm_ssl);
    db->LoadCoreProperty();
}

// A null core is only logged here. Subscription-state, run-mode and detected-mode values are read
// back from Property purely for the log, so PublishSettings must have run first.
ZarniGatewayCore* ZarniGateway::CreateCore(const std::string& version)
{
    ZarniGatewayCore* core = ZarniGatewayCore::GetInstance(true);
    XLOG_INFO(core ? "Initiate Zarni Core...get instance success!" : "Initiate Zarni Core...get instance fail!");
    Property* property = Property::GetInstance();
    int sub_state = 0, mode = 0, detected = 5;
    property->GetProperty(PropertyKey::kSubStateInit, sub_state, 0);
    property->GetProperty(PropertyKey::kRunMode, mode, 0);
    property->GetProperty(PropertyKey::kDetectedMode, detected, 5);
    XLOG_INFO("Initiate Zarni Core...subsinit:%d", sub_state);
    XLOG_INFO("Initiate Zarni Core...mode:%d", mode);
    XLOG_INFO("Initiate Zarni Core...detectedmode:%d", detected);
    XLOG_INFO("Zarni Core Ver:%s", version.empty() ? "undefine" : version.c_str());
    return core;
}

// Gives up after kInterfaceAddressTries attempts, sleeping one second between attempts but not
// after the last. Init goes on even when no address was found.
void ZarniGateway::WaitForInterfaceAddress(const std::string& interface_name)
{
    std::string ip;
    for (int attempt = 0; attempt < kInterfaceAddressTries; ++attempt) {
        if (ZarniNetwork::GetLocalIPaddressPro(ip, interface_name) == 0) {
            break;
        }
        XLOG_WARN("Gateway ip address unknwon, wait...");
        if (attempt + 1 < kInterfaceAddressTries) {
            sleep(1);
        }
    }
    XLOG_INFO("Gateway ip address %s", ip.c_str());
}

// The identity texts are read from the user settings when the record lacks them. The certification
// id and key are checked first, so a missing one exits before waiting on the interface or touching
// stored MAC and serial.
int ZarniGateway::ResolveIdentity(const GatewaySettings& settings, const Zarni_Core_Config_Data& config,
                                  const std::string& mac_hex, GatewayIdentity& identity)
{
    identity.product_id = ChooseText(config.product_id, settings, SettingsKey::kProductId, "", true);
    identity.product_key = ChooseText(config.product_key, settings, SettingsKey::kProductKey, "", true);
    identity.certification_id = ChooseText(config.certification_id, settings, SettingsKey::kCertificationId, "", true);
    identity.certification_key =
        ChooseText(config.certification_key, settings, SettingsKey::kCertificationKey, "", true);
    if (identity.certification_id.empty() || identity.certification_key.empty()) {
        int error = 0;
        std::string path = settings.GetUserSettingsPath(error);
        XLOG_ERROR("Gateway cert id or cert key unknwon, application exit[%d,%s].", error, path.c_str());
        return -1;
    }
    identity.platform_token =
        ChooseText(config.platform_token, settings, SettingsKey::kPlatformToken, kDefaultPlatformToken, true);
    // Only the masked token reaches the log.
    XLOG_INFO("Gateway PlatformToken: %s", XLog::MaskSecret(identity.platform_token).c_str());

    std::string interface_name = ChooseText(config.interface_name, settings, SettingsKey::kIfrName, "eth0", true);
    WaitForInterfaceAddress(interface_name);
    identity.mac = ChooseMac(settings, mac_hex, interface_name);
    identity.serial_number = ChooseSerial(ChooseText(config.device_sn, settings, SettingsKey::kDeviceSn, "", true));
    XLOG_INFO("Gateway ProductID: %s, MAC: %s", identity.product_id.c_str(), identity.mac.c_str());
    if (identity.product_id.empty()) {
        XLOG_ERROR("Gateway product id unknwon, application exit.");
        return -1;
    }
    if (identity.product_key.empty()) {
        XLOG_ERROR("Gateway product key unknwon, application exit.");
        return -1;
    }
    if (identity.mac.empty()) {
        XLOG_ERROR("Gateway mac unknwon, application exit.");
        return -1;
    }
    int sn_use_mac = 0;
    Property::GetInstance()->GetProperty(PropertyKey::kSnUseMac, sn_use_mac, 0);
    // With SNuseMAC 1 or 2 the MAC replaces the serial, even after ChooseSerial has cleared a
    // stored serial that did not match.
    if (sn_use_mac == 1 || sn_use_mac == 2) {
        identity.serial_number = identity.mac;
    }
    return 0;
}

int ZarniGateway::InitZarniGateway(const std::string& run_path, const std::string& mac_hex,
                                   const Zarni_Core_Config_Data& config, const std::string& version)
{
    // A second call after success does nothing and reports success.
    if (gateway_inited_) {
        return 0;
    }
    const std::string app_dir = PublishPaths(run_path, config);
    // Reads its files from the paths just published.
    GatewaySettings settings;
    // The settings object is built only after PublishPaths, because it finds its files through the
    // published paths.
    MakeDirectories(settings, config, app_dir);
    InitLogs(settings, config, app_dir);
    ZarniTlsSettings::Publish(settings);
    if (InitDatabases(app_dir) != 0) {
        // Only a storage failure returns this distinct code; the later failures return -1.
        return ZARNI_ERR_STORAGE_UNUSABLE;
    }
    AutomationSeeder::InitCategoryAndTrigger(settings, app_dir);
    PublishEndpoints(settings, config);
    // Sets the QR on/off property used by GetQRcodeOnOff; PublishSettings separately publishes the
    // UseQR value under its own key.
    SetQRcodeOnOff(Choose(config.use_qrcode, settings, SettingsKey::kUseQr, 0));
    PublishSettings(settings, config);
    ZarniGatewayCore* core = CreateCore(version);
    if (StartLocalBroker(settings, config) != 0) {
        return -1;
    }
    GatewayIdentity identity;
    if (ResolveIdentity(settings, config, mac_hex, identity) != 0) {
        return -1;
    }
    int firmware = Choose(config.firmware_version, settings, SettingsKey::kFirmwareVer, kDefaultFirmwareVersion);
    // Must be stored before CheckVersionReport, which reads it as the base version.
    gateway_firmware_version_ = firmware;
    CheckVersionReport(firmware);
    core->InitGateway(identity.product_id, identity.product_key, identity.mac, identity.serial_number,
                      identity.certification_id, identity.certification_key, identity.platform_token);
    core->SetUnpairDelDevice(Choose(config.unpair_direct_del, settings, SettingsKey::kUnPairDirectDel, 0));
    gateway_inited_ = true;
    return 0;
}

int ZarniGateway::QueryZarniGatewayInterface(IZarniGateway** out)
{
    ZarniGatewayCore* core = ZarniGatewayCore::GetInstanceOnly();
    // A null out pointer and a missing core give the same error code.
    if (!core || !out) {
        return ZARNI_ERR_NO_CORE;
    }
    *out = core;
    return 0;
}

int ZarniGateway::StartZarniGateway()
{
    ZarniGatewayCore* core = ZarniGatewayCore::GetInstanceOnly();
    if (!core) {
        XLOG_ERROR("StartZarniGateway fail!");
        return ZARNI_ERR_NO_CORE;
    }
    return core->StartGateway();
}

// The stopping event and core stop happen only after a successful init. The databases and product
// manager are freed, but the core instance stays until UninitZarniGateway frees it.
void ZarniGateway::StopZarniGateway()
{
    ZarniGatewayCore* core = ZarniGatewayCore::GetInstanceOnly();
    if (core && gateway_inited_) {
        core->SendGWEventToPTPO(ZarniGatewayCore::kGwEventStopping);
        core->StopGateway();
    }
    if (zarni_mqtt_server) {
        zarni_mqtt_server->StopMqttServer();
        zarni_mqtt_server.reset();
    }
    ZarniCore_Stop();
    ZarniProductManager::FreeInstance();
    ModuleDatabase::FreeInstance();
    CoreDatabase::FreeInstance();
    gateway_inited_ = false;
}

void ZarniGateway::UninitZarniGateway()
{
    ZarniGatewayCore::FreeInstance();
    ZarniCore_Uninit();
    XLOG_INFO("Uninit Gateway...");
    gateway_inited_ = false;
}

void ZarniGateway::ClearAllDB(const std::string& app_dir)
{
    XLOG_INFO("Try delete All DB...");
    // Empty strings are passed for both further arguments of ClearAll.
    DatabaseReset::ClearAll(app_dir, "", "");
}

// Mode 1 writes RunMode 0 and SlaverAllow 1; mode 2 writes RunMode 1 and SlaverAllow 0; mode 3
// writes 0 for both. Any other mode writes nothing. Only the settings file changes, not the
// published properties.
void ZarniGateway::SetGatewayRunMode(int mode)
{
    int run_mode = 0;
    int slave_allow = 0;
    switch (mode) {
    case 1:
        slave_allow = 1;
        break;
    case 2:
        run_mode = 1;
        break;
    case 3:
        break;
    default:
        return;
    }
    XLOG_INFO("Set Run Mode...");
    IniEditor editor;
    if (editor.Load(GatewaySettings::SettingsFilePath().c_str()) != 1 ||
        editor.SetInt(SettingsSection::kApplication, SettingsKey::kRunMode, run_mode, 10) != 1 ||
        editor.SetInt(SettingsSection::kApplication, SettingsKey::kSlaverAllow, slave_allow, 10) != 1) {
        XLOG_ERROR("Set Run Mode %d: settings not written", mode);
    }
}

// Writes both the database and Property, and always returns 0.
int ZarniGateway::SetQRcodeOnOff(int on)
{
    CoreDatabase::GetInstance()->SetCoreProperty(PropertyKey::kQrOnOff, on);
    Property::GetInstance()->SetProperty(PropertyKey::kQrOnOff, on);
    return 0;
}

// Reads only Property; before any set it yields 0.
int ZarniGateway::GetQRcodeOnOff()
{
    int on = 0;
    Property::GetInstance()->GetProperty(PropertyKey::kQrOnOff, on, 0);
    return on;
}
