/*
 * Fans incoming events out by their event number to handlers for datapoint templates, firmware
 * check and report results, and sub-device datapoint updates, casting the three opaque pointers
 * per event. For this gateway's product, the template handler rebuilds its datapoint set under
 * entry_mutex_, keeping the values of datapoints that survive. It then reports the template event
 * and the QR state after the lock is released. Firmware results are forwarded to the PTPManager
 * only when the MAC is this gateway's, with firmware_ptp_ read under the same mutex.
 */
#include "ZarniGatewayCore.h"

#include <vector>

#include <json/json.h>

#include "PTPManager.h"
#include "XLog.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniDeviceClient.h"
#include "ZarniGatewayCoreInternal.h"
#include "ZarniSubDevice.h"

using namespace gateway_core_internal;

// Events, on the publisher's thread.

void ZarniGatewayCore::OnZarniEvent(int event, void* p1, void* p2, void* p3)
{
    // Each event gives its own meaning to p1–p3; unknown events are ignored.
    switch (event) {
    case kEventTemplate:
        OnTemplate(static_cast<const char*>(p1), static_cast<const char*>(p2));
        return;
    case kEventFirmwareCheck:
        OnFirmwareCheckResult(static_cast<const char*>(p1), static_cast<const uint16_t*>(p2),
                              static_cast<const char*>(p3));
        return;
    case kEventFirmwareReport:
        OnFirmwareReportResult(static_cast<const char*>(p1), static_cast<const uint16_t*>(p2),
                               static_cast<const char*>(p3));
        return;
    case kEventDataPoints:
        // The gateway's own updates carry no device.
        if (p1 && p2) {
            OnSubDeviceDataPointEvent(static_cast<ZarniSubDevice*>(p1), *static_cast<const std::vector<int>*>(p2));
        }
        return;
    default:
        return;
    }
}

void ZarniGatewayCore::OnTemplate(const char* product_id, const char* json)
{
    // Templates for other products, or with no product id, are ignored.
    if (!product_id || GetProductID() != product_id) {
        return;
    }
    std::string text = json ? json : "";
    XLOG_INFO("%s got datapoint info %s", toString().c_str(), text.c_str());
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = reader->parse(text.data(), text.data() + text.size(), &document, &errors);
    {
        Guard guard(entry_mutex_);
        // The template comes again each time the gateway comes online and
        // whenever a set names a datapoint it lacks: the datapoints it still
        // holds with the same type keep their current values.
        const XDeviceDataPoint current(GetDeviceDataPoint());
        if (!parsed || GetDeviceDataPoint().ReadTemplateFromJson(document) != 0) {
            XLOG_WARN("%s got invalid datapoint info ", toString().c_str());
            return;
        }
        std::vector<int> kept;
        GetDeviceDataPoint().UpdateDataPointSet(current, kept);
        // The device client's datapoints are rebuilt from the new set only when a device client
        // exists.
        if (ZarniDeviceClient* client = GetDeviceClient()) {
            ZarniCoreDataPointList list(GetDeviceDataPoint());
            client->BuildDataPointFromList(list.Head());
        }
    }
    // These run after the guard's scope has closed, outside entry_mutex_.
    SendGatewayEvent(kGwEventTemplate, GetMacHex(), true);
    ReportQRcodeOnOff(-1);
}

void ZarniGatewayCore::OnFirmwareCheckResult(const char* mac, const uint16_t* message_id, const char* text)
{
    // Results with missing pointers, or for another MAC, are dropped.
    if (!mac || !message_id || !EqualToMac(mac)) {
        return;
    }
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "OnGatewayFirmwareCheckResult");
        return;
    }
    // FirmwarePtp takes entry_mutex_ itself, so it is called here without holding the guard.
    ptp->SendDeviceFirmwareCheckResult(FirmwarePtp(), GetProductID(), GetMacHex(), *message_id, text);
}

void ZarniGatewayCore::OnFirmwareReportResult(const char* mac, const uint16_t* message_id, const char* date)
{
    if (!mac || !message_id || !EqualToMac(mac)) {
        return;
    }
    XLOG_INFO("%s got firmware report result,start date:%s", mac, date ? date : "");
    PTPManager* ptp = ptp_.load();
    if (!ptp) {
        XLOG_ERROR("ZarniGatewayCore::%s X_ERROR_PTP_NOT_READY.", "OnGatewayFirmwareReportResult");
        return;
    }
    ptp->SendDeviceFirmwareReportResult(FirmwarePtp(), GetProductID(), GetMacHex(), *message_id, date);
}

// Returns a copy taken under the lock.
std::string ZarniGatewayCore::FirmwarePtp() const
{
    Guard guard(entry_mutex_);
    return firmware_ptp_;
}
