#pragma once

#include <cstdint>

#include "ZarniCore_DataPoint.h"

class IZarniDevice;
class IZarniLocalDevice;
class IZarniMQTTClient;
struct ZarniCore_Device;

// What the cloud library is started with.
struct ZarniCore_Config {
    int run_mode = 0;
    int use_inner = 1;
    bool use_tls = false;
    int log_level = 100;
    // The local UDP port; 0 takes 10000, or 3883 in slave mode (run mode 1).
    int udp_port = 0;
    const char* broadcast_address = nullptr;
};

// A client to create: kind 0 an app client, 1 a device client (with the
// device record).
struct ZarniCore_ClientOptions {
    int kind = 1;
    const char* server_address = nullptr;
    const char* client_id = nullptr;
    int queue_capacity = 0;
    const ZarniCore_Device* device = nullptr;
};

// How a client logs in: kind 1 sends the lower-case, kind 2 the upper-case
// hexadecimal MD5 of account followed by password.
struct ZarniCore_ConnectOptions {
    int kind = 1;
    const char* account = nullptr;
    const char* password = nullptr;
};

// The cloud library's C API over the MQTT client manager; a client is named
// by its number. Results: the forwarded operation's, or -1 before
// ZarniCore_Init, -106 for an unknown client, -111 for an app operation on
// a device client, -112 for a device operation on another kind of client,
// -101 for a bad argument, -105 when the client has no local side.
extern "C" {
// Also starts the local UDP service when use_inner is 1.
int ZarniCore_Init(const ZarniCore_Config* config);
// Stops the local UDP service and clears every MQTT client.
void ZarniCore_Stop();
// Destroys the client manager and the local UDP service.
void ZarniCore_Uninit();
// The new client's number, or a negative code. An app client (kind 0)
// carries the local gateway side, started at once with the plug-in manager
// (a PTPManager, may be null) for the PTPO switch.
int ZarniCore_CreateZarniMQTTClient(const ZarniCore_ClientOptions* options, void* plugin_manager);
int ZarniCore_QueryZarniMQTTClientInterface(int handle, IZarniMQTTClient** out);
int ZarniCore_LocalAdvertise(int handle);
int ZarniCore_LocalDeviceStart(int handle);
int ZarniCore_LocalDeviceStop(int handle);
int ZarniCore_QueryLocalDeviceInterface(int handle, IZarniLocalDevice** out);
int ZarniCore_LocalDeviceAddPairingInfo(int handle, unsigned short pairing_id, const unsigned char* signature,
                                        unsigned short length);
int ZarniCore_LocalDeviceDelPairingInfo(int handle, unsigned short pairing_id);
int ZarniCore_LocalDeviceResetPairingInfo(int handle);
int ZarniCore_CloudConnect(int handle, const ZarniCore_ConnectOptions* options);
int ZarniCore_CloudDisconnect(int handle);
int ZarniCore_CloudActivation(int handle);
int ZarniCore_CloudOnline(int handle, int device_id);
int ZarniCore_GatewayDataPointSet(int handle, const _tagZarniCore_DataPoint* points, uint64_t time_ms);
int ZarniCore_QueryZarniDeviceInterface(int handle, IZarniDevice** out);
}
