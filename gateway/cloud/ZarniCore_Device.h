#pragma once

#include <cstdint>
#include <vector>

#include "ZarniCore_DataPoint.h"
#include "ZarniResult.h"

enum eZarniCore_DeviceType {
    E_DEVICE_TYPE_GATEWAY = 1,
    E_DEVICE_TYPE_SUBDEVICE = 2,
};

// What a ticket event asks of its receiver (the record is a
// ZarniCore_DeviceTicket).
enum eZarniCore_DeviceTicketEvent {
    // Issue a new ticket into the record.
    E_DEVICE_TICKET_NEW = 0,
    // Check the record's ticket; result 1 when it is valid.
    E_DEVICE_TICKET_VERIFY = 1,
};

// States the cloud device reports through IZarniDeviceHooks.
enum eZarniCloudState {
    E_CLOUD_STATE_CONNECTING = 1,
    E_CLOUD_STATE_CONNECTED = 2,
    E_CLOUD_STATE_CONNECT_FAILURE = 3,
    E_CLOUD_STATE_CONNECTION_LOST = 4,
    E_CLOUD_STATE_DISCONNECTED = 5,
    // The platform accepted the gateway's online request.
    E_CLOUD_STATE_ONLINE = 101,
};

// One record of an activation result; the pointers are valid during the
// call only.
struct ZarniCore_DeviceActivateResult {
    int result;
    uint16_t macLength;
    const unsigned char* mac;
    int deviceId;
    uint16_t keyLength;
    const char* key;
};

// A system event of the platform; the data is valid during the call only.
struct ZarniCore_SysEvent {
    int type;
    int length;
    const unsigned char* data;
};

// The record of a ticket event. A new ticket and the ticket to verify travel
// as four big-endian bytes; 0 means none.
struct ZarniCore_DeviceTicket {
    int result = -1;
    unsigned char ticket[4] = {0, 0, 0, 0};

    uint32_t Value() const
    {
        return (static_cast<uint32_t>(ticket[0]) << 24) | (static_cast<uint32_t>(ticket[1]) << 16) |
               (static_cast<uint32_t>(ticket[2]) << 8) | ticket[3];
    }
    void SetValue(uint32_t value)
    {
        ticket[0] = static_cast<unsigned char>(value >> 24);
        ticket[1] = static_cast<unsigned char>(value >> 16);
        ticket[2] = static_cast<unsigned char>(value >> 8);
        ticket[3] = static_cast<unsigned char>(value);
    }
};

// The device record of the core API. Texts and byte arrays are borrowed
// during the call. A receiver of a datapoint read or a probe puts its answer
// into response.
struct ZarniCore_Device {
    int deviceId = 0;
    const unsigned char* mac = nullptr;
    int macLength = 0;
    const char* productId = nullptr;
    int productIdLength = 0;
    const char* serialNumber = nullptr;
    int serialNumberLength = 0;
    const char* name = nullptr;
    int nameLength = 0;
    int secondVersion = 0;
    int softwareVersion = 0;
    int deviceType = 0;
    int runMode = 0;
    int slaveAllow = 0;
    int detectedMode = 0;
    int ptpBrokerPort = 0;
    int pairingSwitch = 0;
    const char* certificationId = nullptr;
    int certificationIdLength = 0;
    const char* certificationKey = nullptr;
    int certificationKeyLength = 0;
    const _tagZarniCore_DataPoint* dataPoints = nullptr;
    std::vector<unsigned char> response;
};
