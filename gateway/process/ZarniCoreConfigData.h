#pragma once

// The core configuration record that the application hands to the gateway.
// Every integer starts at -1 and every text empty, meaning "not given: the
// setting of settings.ini applies"; texts are NUL-terminated.
struct Zarni_Core_Config_Data {
    int log_file_size = -1;          // LogFileSize
    int log_file_count = -1;         // LogFileCount
    int log_level = -1;              // LogLevel
    int run_mode = -1;               // RunMode
    int slave_allow = -1;            // SlaverAllow
    int is_official = -1;            // IsOfficial
    int cloud_port = -1;             // CMPort
    int cloud_ssl = -1;              // CMSSL
    int embed_ptp_server = -1;       // EmbedPTPServer
    int ptp_server_port = -1;        // PTPServerPort
    int pairing_onoff = -1;          // PairingOnOff
    int reset_subdevices_onoff = -1; // ResetSubDevicesOnOff
    int unpair_direct_del = -1;      // UnPairDirectDel
    int nodevice_handle_mode = -1;   // NoDevHMode
    int firmware_version = -1;       // FirmwareVer
    int sn_use_mac = -1;             // SNuseMAC
    int use_inner = -1;              // UseInner
    int sub_state_init = -1;         // SubStateInit
    int detected_mode = -1;          // DetectedMode
    int download_template = -1;      // DownTemplate
    int upload_queue_size = -1;      // UpQueueSize
    int dev_nobind_ptp = -1;         // DevNoBindPTP
    int use_qrcode = -1;             // UseQR

    char api_host[257] = {};          // APIHost
    char cloud_host[257] = {};        // CMHost
    char log_path[257] = {};          // LogPath
    char ptp_server_ip[21] = {};      // PTPServerIP
    char product_id[33] = {};         // ProductID
    char product_key[33] = {};        // ProductKey
    char certification_id[25] = {};   // CertificationID
    char certification_key[41] = {};  // CertificationKey
    char interface_name[33] = {};     // IfrName
    char device_sn[65] = {};          // DeviceSN
    char config_path[257] = {};       // -c
    char db_path[257] = {};           // -d, else DBPath
    char platform_token[101] = {};    // PlatformToken
};
