/*
 * Gives each key name used by the gateway one constexpr char array, grouped in three namespaces.
 * PropertyKey serves the Property store and core.db's key-value tables. SettingsSection holds the
 * section headers of the INI files, and SettingsKey holds the keys inside those sections. Many
 * settings have a constant of the same name in both PropertyKey and SettingsKey, such as kRunMode,
 * which is "gateway.runmode" in one and "RunMode" in the other. As arrays, the constants convert
 * to const char* and std::string alike, which fits the calls of both IniEditor and Property.
 */
#pragma once

// Every key the gateway reads or writes by name, defined once: a key typed
// twice can be typed wrong once, and a wrong key silently reads the default.

// The process's property store (Property) and the key-value tables of
// core.db (PROPERTY and GATEWAY), which share their dotted keys.
namespace PropertyKey {
// Const variables at namespace scope have internal linkage, so each including file gets its own
// copy and the addresses differ between files; compare keys by text, never by pointer.
constexpr const char kAppPath[] = "app.path";
constexpr const char kConfigPath[] = "config.path";
constexpr const char kDbPath[] = "db.path";
// Property looks keys up in a std::map, so a PropertyKey must match the stored text byte for byte;
// changing a key's text leaves any value stored under the old text unread.
constexpr const char kCmHost[] = "cm.host";
constexpr const char kCmPort[] = "cm.port";
constexpr const char kCmSsl[] = "cm.ssl";
constexpr const char kCmTlsVerify[] = "cm.tlsverify";
constexpr const char kCmCaFile[] = "cm.cafile";
constexpr const char kApiHost[] = "api.host";
constexpr const char kPtpIp[] = "ptp.ip";
constexpr const char kPtpPort[] = "ptp.port";
constexpr const char kPairOnOff[] = "pair.onoff";
constexpr const char kQrOnOff[] = "qr.onoff";
constexpr const char kResetSubDevicesOnOff[] = "reset_subdevices.onoff";
// The dots in these keys carry no nesting: the store is one flat map, and nothing here enumerates
// a prefix, so each new key needs its own entry.
constexpr const char kRunMode[] = "gateway.runmode";
constexpr const char kSlaveAllow[] = "gateway.slaverallow";
constexpr const char kDetectedMode[] = "gateway.detected_mode";
constexpr const char kNoDeviceHandleMode[] = "gateway.nodevice_handle_mode";
constexpr const char kSnUseMac[] = "gateway.snusemac";
constexpr const char kUseQrCode[] = "gateway.useqrcode";
constexpr const char kUseInner[] = "gateway.useinner";
constexpr const char kSubStateInit[] = "gateway.substateinit";
constexpr const char kDownTemplate[] = "gateway.downtemplate";
constexpr const char kUpQueueSize[] = "gateway.upqueuesize";
constexpr const char kDevNoBindPtp[] = "gateway.devnobindptp";
constexpr const char kLogLevel[] = "gateway.loglevel";
constexpr const char kSoftwareVersion[] = "gateway.software.version";
constexpr const char kSoftwareUpgradeVersion[] = "gateway.software.upgrade.version";
constexpr const char kApplicationStart[] = "gateway.application.start";
constexpr const char kDeviceId[] = "device.id";
constexpr const char kDeviceKey[] = "device.key";
constexpr const char kDeviceMac[] = "device.mac";
constexpr const char kDeviceSn[] = "device.sn";
constexpr const char kDeviceProductId[] = "device.product.id";
constexpr const char kDeviceActivationDate[] = "device.activation.date";
constexpr const char kDeviceLastResetDate[] = "device.last.reset.date";
constexpr const char kPairingIdLast[] = "gateway.pairingid.last";
// Local network access: the UDP port (0: 10000, or 3883 in slave mode),
// where a slave sends its advertisements and probes, the broadcast address,
// and whether the 4-byte key agreement of today's apps is accepted.
constexpr const char kLocalUdpPort[] = "local.udpport";
constexpr const char kLocalMasterPort[] = "local.masterport";
constexpr const char kLocalBroadcastAddr[] = "local.broadcastaddr";
constexpr const char kLocalLegacyKeys[] = "local.legacykeys";
} // namespace PropertyKey

// The sections of settings.ini, user.ini and the upgrade marker.
namespace SettingsSection {
// IniEditor looks a key up within one section, so the same key under two different sections names
// two separate values.
constexpr const char kApplication[] = "Application";
constexpr const char kUser[] = "User";
constexpr const char kAlarm[] = "Alarm";
constexpr const char kCategory[] = "Category";
constexpr const char kTrigger[] = "Trigger";
constexpr const char kUpgrade[] = "QHB";
} // namespace SettingsSection

// The keys inside those sections.
namespace SettingsKey {
// Each entry is the literal key name written in the files, and IniEditor compares it
// case-insensitively, so "SNuseMAC" also finds a line written as snusemac.
constexpr const char kTlsVerify[] = "TLSVerify";
constexpr const char kCaCertFile[] = "CACertFile";
constexpr const char kLogLevel[] = "LogLevel";
constexpr const char kLogPath[] = "LogPath";
constexpr const char kLogFileSize[] = "LogFileSize";
constexpr const char kLogFileCount[] = "LogFileCount";
constexpr const char kDbPath[] = "DBPath";
constexpr const char kIfrName[] = "IfrName";
constexpr const char kPtpServerIp[] = "PTPServerIP";
constexpr const char kPtpServerPort[] = "PTPServerPort";
constexpr const char kEmbedPtpServer[] = "EmbedPTPServer";
constexpr const char kPairingOnOff[] = "PairingOnOff";
constexpr const char kResetSubDevicesOnOff[] = "ResetSubDevicesOnOff";
constexpr const char kRunMode[] = "RunMode";
constexpr const char kSlaverAllow[] = "SlaverAllow";
constexpr const char kDetectedMode[] = "DetectedMode";
constexpr const char kNoDevHMode[] = "NoDevHMode";
constexpr const char kSnUseMac[] = "SNuseMAC";
constexpr const char kUseQr[] = "UseQR";
constexpr const char kUseInner[] = "UseInner";
constexpr const char kSubStateInit[] = "SubStateInit";
constexpr const char kDownTemplate[] = "DownTemplate";
constexpr const char kUpQueueSize[] = "UpQueueSize";
constexpr const char kDevNoBindPtp[] = "DevNoBindPTP";
constexpr const char kUnPairDirectDel[] = "UnPairDirectDel";
constexpr const char kFirmwareVer[] = "FirmwareVer";
constexpr const char kIsOfficial[] = "IsOfficial";
constexpr const char kCmHost[] = "CMHost";
constexpr const char kCmPort[] = "CMPort";
constexpr const char kCmSsl[] = "CMSSL";
constexpr const char kApiHost[] = "APIHost";
constexpr const char kPlatformToken[] = "PlatformToken";
constexpr const char kProductId[] = "ProductID";
constexpr const char kProductKey[] = "ProductKey";
constexpr const char kCertificationId[] = "CertificationID";
constexpr const char kCertificationKey[] = "CertificationKey";
constexpr const char kDeviceSn[] = "DeviceSN";
constexpr const char kGatewayMac[] = "GatewayMac";
// The keys of every section share this one namespace; nothing here ties a key to a section, so the
// caller supplies both.
constexpr const char kAlarmCount[] = "AlarmCount";
constexpr const char kUpgradeState[] = "UpgradeState";
constexpr const char kTargetVersion[] = "TargetVersion";
// Each of these four Local* keys has a PropertyKey constant of the same name.
constexpr const char kLocalUdpPort[] = "LocalUdpPort";
constexpr const char kLocalMasterPort[] = "LocalMasterPort";
constexpr const char kLocalBroadcastAddr[] = "LocalBroadcastAddr";
constexpr const char kLocalLegacyKeys[] = "LocalLegacyKeys";
} // namespace SettingsKey
