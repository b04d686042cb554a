#pragma once

#include <cstdint>

#include "ZarniCore_DataPoint.h"

class IZarniDevice;

// What the cloud library is started with.
struct ZarniCore_Config {
    int run_mode = 0;
    int use_inner = 1;
    bool use_tls = false;
    int log_level = 100;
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
// ZarniCore_Init, -106 for an unknown client, -112 for a device operation on
// another kind of client, -101 for a bad argument.
extern "C" {
int ZarniCore_Init(const ZarniCore_Config* config);
// Clears every MQTT client.
void ZarniCore_Stop();
// Destroys the client manager.
void ZarniCore_Uninit();
int ZarniCore_CloudConnect(int handle, const ZarniCore_ConnectOptions* options);
int ZarniCore_CloudDisconnect(int handle);
int ZarniCore_CloudActivation(int handle);
int ZarniCore_CloudOnline(int handle, int device_id);
int ZarniCore_GatewayDataPointSet(int handle, const _tagZarniCore_DataPoint* points, uint64_t time_ms);
int ZarniCore_QueryZarniDeviceInterface(int handle, IZarniDevice** out);
}
