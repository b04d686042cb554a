#pragma once

#include "ZarniAppCallbacks.h"
#include "ZarniCoreConfigData.h"

// The C entry API of the gateway for an embedding application. Each returns
// -1 and does nothing when no driver exists, unless stated.
extern "C" {
extern void* g_userdata;

// Creates the driver when needed; 0.
int zarni_init_core(const char* run_path, const char* mac_hex, const Zarni_Core_Config_Data* config,
                    void* user_data);
const char* zarni_get_core_vision();
int zarni_set_callback(int slot, ZarniAppCallback function);
int zarni_start(int argc, char** argv);
int zarni_stop();
int zarni_reset();
int zarni_set_qrcode(int on);
int zarni_get_qrcode();
int zarni_set_gw_datapoint(int index, int type, const void* data, int length);
// The core does not take sub-device datapoints: its -105 is returned.
int zarni_set_subdev_datapoint(const char* product_id, const char* mac_hex, int index, int type, const void* data,
                               int length);
int zarni_set_subdev_syncnopush(int on, const char* product_id, const char* mac);
int zarni_set_ptp_sync_string(const char* text);
int zarni_set_ptp_devices_string(const char* text);
}
