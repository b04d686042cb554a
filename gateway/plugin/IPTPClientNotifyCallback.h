#pragma once

#include <string>
#include <vector>

#include "PTPMessages.h"

// How the plug-in manager reaches the gateway core, which turns plug-in
// devices into sub-devices at the platform.
//
// Everything handed over has been parsed and checked whole (PTPMessages.h):
// device records come as parsed structures, and their datapoint values both
// as text and as the JSON received, since only the sub-device knows the
// types. ptp_id is the plug-in that sent the message; a receiver should
// let a plug-in change only the devices it brought in.
//
// Calls come on the IPC layer's callback thread, and those about plug-ins
// that went silent on the message centre's thread; none comes while the
// manager holds a lock, so the receiver may call the manager back.
class IPTPClientNotifyCallback {
public:
    // A plug-in's full device list ("/devices"); the core adds or finds each
    // device, records the plug-in on it and, once the list is done, sends
    // the upgrade information (callcode 2) when activated.
    virtual void OnPTPNotifyDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices) = 0;
    // "/device/new"; the record's state is 1.
    virtual void OnPTPNotifyDeviceNew(const std::string& ptp_id, const PTPDeviceRecord& device) = 0;
    // States and datapoint values ("/device/sync", and "/devicestatechange"
    // as a sync of one device). A device the core does not know is new, or
    // the gateway itself when product id and MAC are its own.
    virtual void OnPTPNotifyDeviceSync(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices) = 0;
    // "/device/left": the device was removed at the plug-in.
    virtual void OnPTPNotifyDeviceLeft(const std::string& ptp_id, const std::string& product_id,
                                       const std::string& mac) = 0;
    // "/deviceoffline": the device is gone for now; the core takes it
    // offline at the platform. The plug-in names it by MAC alone.
    virtual void OnPTPNotifyDeviceOffline(const std::string& ptp_id, const std::string& mac) = 0;
    // "/device/optresult": for the apps when the MAC is empty, else for that
    // device (an unknown one is dropped by the core).
    virtual void OnPTPNotifyDeviceOptResult(const std::string& ptp_id, const PTPOptResult& result) = 0;
    // "/firmware/check" and "/firmware/report" for a device, or the gateway
    // itself; the answer goes back to ptp_id through
    // SendDeviceFirmwareCheckResult / SendDeviceFirmwareReportResult.
    virtual void OnPTPNotifyFirmwareCheck(const std::string& ptp_id, const PTPFirmwareCheck& check) = 0;
    virtual void OnPTPNotifyFirmwareReport(const std::string& ptp_id, const PTPFirmwareReport& report) = 0;
    // "/ptp_custom_msg", for the apps and the cloud.
    virtual void OnPTPNotifyCustomMsg(const std::string& ptp_id, const PTPCustomMessage& message) = 0;
    // PTPO "/optevent" with a code from 0 to 4 (reset gateway, reset to
    // master, slave, single, stop upgrade); other codes never come here.
    virtual void OnPTPNotifyOptEvent(int event_code, const std::string* param1) = 0;
    // A PTP plug-in missed its keep-alives: its sub-devices lose their
    // plug-in and go offline.
    virtual void OnPTPNotifyPluginRemoved(const std::string& ptp_id) = 0;
    // The plug-ins' traffic calls for the cloud's time (a plug-in's 40th
    // keep-alive, a new PTPO plug-in).
    virtual void OnPTPRequestServerTime() = 0;
    // Asked when a PTPO plug-in first appears, for the event it is sent.
    virtual PTPGatewayStatus GetPTPGatewayStatus() = 0;

protected:
    virtual ~IPTPClientNotifyCallback() = default;
};
