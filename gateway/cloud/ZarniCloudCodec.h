#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarniCore_Device.h"

class XByteBuf;

// What an activation request (topic type 1) carries.
struct ZarniActivationRequest {
    std::string productId;
    std::vector<unsigned char> mac;
    int softwareVersion = 0;
    int secondVersion = 1;
    // Sent only when not empty.
    std::string serialNumber;
    // The gateway through which a sub-device is attached; sent only when
    // above 0.
    int gatewayDeviceId = 0;
};

// One record of an activation result (topic type 2).
struct ZarniActivationRecord {
    std::vector<unsigned char> mac;
    int result = 0;
    int deviceId = 0;
    std::string deviceKey;
};

// A ticket verification request (topic type 17).
struct ZarniTicketVerifyRequest {
    uint16_t messageId = 0;
    uint32_t value = 0;
    uint32_t ticket = 0;
};

// The bodies of the cloud device protocol, without their envelope. Every
// reader checks each field against the end of the body before it reads it
// and returns ZARNI_ERR_MALFORMED for a body that ends too early; a writer
// returns 0, or -1 when its buffer could not grow.
class ZarniCloudCodec {
public:
    static constexpr uint8_t kActivationFlags = 0xF0;
    static constexpr uint8_t kActivationHasSerial = 0x08;
    static constexpr uint8_t kActivationHasGateway = 0x04;
    static constexpr uint8_t kReadResultFlag = 0x60;
    static constexpr uint8_t kLogSwitchOn = 0x08;
    static constexpr uint8_t kUpgradeReportFlag = 0x80;
    // The data of a platform time event.
    static constexpr int kPlatformTimeLength = 10;

    // System events by type.
    enum eSysEvent {
        E_SYS_EVENT_UPGRADE = 1,
        E_SYS_EVENT_UPGRADE_REPORT = 2,
        E_SYS_EVENT_TIME_REQUEST = 3,
        E_SYS_EVENT_TIME = 4,
        E_SYS_EVENT_KICK_OFF = 5,
        E_SYS_EVENT_SCENES = 7,
    };

    // ZARNI_ERR_BAD_ARGUMENT for fields that their length prefix cannot
    // hold.
    static int BuildActivationRequest(const ZarniActivationRequest& request, XByteBuf& out);
    // 0 with every record. ZARNI_ERR_MALFORMED when a record is cut
    // short; the records before it are in records.
    static int ParseActivationResult(const unsigned char* body, int length, std::vector<ZarniActivationRecord>& records);

    // The TLV of a device state with no value (online 3, offline 5): it
    // doubles as a complete payload, an envelope with an empty body.
    static int BuildDeviceState(int type, XByteBuf& out);
    static int ParseOnlineResult(const unsigned char* body, int length, int& result);

    // The message id that opens every downstream request.
    static int ParseMessageId(const unsigned char* body, int length, uint16_t& message_id);
    // A datapoint set: the message id, then the set payload (at least its
    // flag byte), which stays in the body.
    static int ParseDataPointSet(const unsigned char* body, int length, uint16_t& message_id,
                                 const unsigned char*& payload, int& payload_length);
    static int BuildDataPointSetResult(uint16_t message_id, int result, XByteBuf& out);
    // The answer to a read or a probe: message id, result, flag, response.
    static int BuildReadResult(uint16_t message_id, int result, const std::vector<unsigned char>& response,
                               XByteBuf& out);

    // A ticket of 0 is answered as "no ticket".
    static int BuildTicketResult(uint16_t message_id, uint32_t ticket, XByteBuf& out);
    static int ParseTicketVerify(const unsigned char* body, int length, ZarniTicketVerifyRequest& request);
    static int BuildTicketVerifyResult(const ZarniTicketVerifyRequest& request, bool valid, int device_id,
                                       XByteBuf& out);

    // The event's data stays in the body.
    static int ParseSysEvent(const unsigned char* body, int length, ZarniCore_SysEvent& event);
    static int BuildSysEvent(int type, const void* data, int length, XByteBuf& out);
    static int BuildUpgradeReport(int device_id, int firmware_type, int old_version, int new_version, XByteBuf& out);
    static int BuildLogSwitch(XByteBuf& out);

    // A received or sent payload as hex for the log, with the bodies that
    // carry device keys or tickets withheld.
    static std::string DescribeForLog(int topic_type, const unsigned char* payload, int length);
    // The records with their keys masked.
    static std::string DescribeForLog(const std::vector<ZarniActivationRecord>& records);
    // True for the topic types whose bodies carry keys or tickets.
    static bool CarriesSecret(int topic_type);
};
