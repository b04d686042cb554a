/*
 * Implements one sub-device as a ZarniBaseDevice tied to a host, which provides gateway services,
 * and a manager, which provides persistence. The constructor registers an event listener with
 * ZarniEventCenter for template, firmware and name events. OnZarniEvent routes each event to this
 * device only when its product id or MAC matches. State and operation results are sent to
 * connected local apps, and state is also sent to the cloud. Tickets and pairing changes are
 * written back through the manager. mutex_ guards the name, product name, PTP id and template
 * fields against the event, cloud and local threads. The Write methods serialise the device into
 * length-prefixed binary records for local answers.
 */
#include "ZarniSubDevice.h"

#include <json/json.h>

#include "ISubDeviceHost.h"
#include "JsonText.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniIdentifiers.h"
#include "ZarniSubDeviceManager.h"

namespace {

constexpr int kSubscribedEvents[] = {ZARNI_EVENT_PRODUCT_DATAPOINTS, ZARNI_EVENT_FIRMWARE_CHECK,
                                     ZARNI_EVENT_FIRMWARE_REPORT, ZARNI_EVENT_DEVICE_NAME_UPDATE};

bool SameText(const char* text, const std::string& value) { return text && value == text; }

bool SameMac(const char* text, const std::string& mac) { return text && ZarniCore_Utils::string_compare_no_case(text, mac); }

} // namespace

ZarniSubDevice::ZarniSubDevice(ISubDeviceHost* host, ZarniSubDeviceManager* manager, const std::string& product_id,
                               const std::string& mac_hex)
    : ZarniBaseDevice(E_DEVICE_TYPE_SUBDEVICE), host_(host), manager_(manager)
{
    SetProductID(product_id);
    SetMacHex(mac_hex);
    // The serial number is set from the MAC only when the host reports a mode of 1. Without a
    // host, no serial number or client id is set here.
    if (host_ && host_->GetSNuseMAC() == 1) {
        SetSN(mac_hex);
    }
    if (host_) {
        SetDeviceClientID(host_->GetGatewayDeviceClientID());
    }
    listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
    listener_->SetListenerCallback(this);
    // The listener is subscribed before QueryTemplate, so that a datapoints event for this device
    // arriving after that can reach OnZarniEvent.
    for (int event : kSubscribedEvents) {
        listener_->SubscribeEvent(event);
    }
    QueryTemplate(false);
}

ZarniSubDevice::~ZarniSubDevice()
{
    // Waits for a delivery to this device on another thread to finish.
    ZarniEventCenter* centre = ZarniEventCenter::GetInstanceOnly();
    // The listener is freed only when GetInstanceOnly returns a centre and a listener was
    // obtained.
    if (centre && listener_) {
        centre->FreeZarniEventListener(listener_);
    }
    ClearSessions();
}

std::string ZarniSubDevice::toString() const
{
    return ZarniCore_Utils::string_format("ZarniSubDevice %s:%s", GetProductID().c_str(), GetMacHex().c_str());
}

// ---------------------------------------------------------------------------
// States

void ZarniSubDevice::SetSubDeviceState(int state)
{
    state_ = state;
    // Only E_STATE_KICKED sets the kicked flag. Moving to another state does not clear it.
    if (state == E_STATE_KICKED) {
        SetKicked(true);
    }
}

void ZarniSubDevice::SetPaired(bool paired)
{
    // Only bit 0 of paired_ is touched, so any other bits keep their values.
    if (paired) {
        paired_ |= 1;
    } else {
        paired_ &= ~1;
    }
    // The device is saved on every call, even when the bit did not change.
    if (manager_) {
        manager_->SaveSubDevice(*this);
    }
}

void ZarniSubDevice::SetDeviceNameByApp(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    SetDeviceName(name.c_str());
    // An emptied name is not kept: the plug-in's may fill it again, as it
    // would after a restart.
    name_set_by_app_ = !name.empty();
}

bool ZarniSubDevice::SetDeviceNameFromPlugin(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // A name given by the app or by the cloud wins over the plug-in's, so the plug-in's name is
    // refused once either has been set.
    if (IsDeviceNameSettled()) {
        return false;
    }
    SetDeviceName(name.c_str());
    return true;
}

bool ZarniSubDevice::IsDeviceNameSettled() const
{
    return name_set_by_app_ || IsDeviceNameCloudInit();
}

std::string ZarniSubDevice::GetDeviceNameToStore() const
{
    // An unsettled name, one that came only from the plug-in, is stored as empty, so after a
    // restart the plug-in supplies it again.
    return IsDeviceNameSettled() ? GetDeviceNameForInit() : std::string();
}

void ZarniSubDevice::SetSubDeviceProductName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex_);
    product_name_ = name;
}

std::string ZarniSubDevice::GetSubDeviceProductName() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return product_name_;
}

void ZarniSubDevice::SetSubDevicePTPId(const std::string& ptp_id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    ptp_id_ = ptp_id;
}

std::string ZarniSubDevice::GetSubDevicePTPId() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return ptp_id_;
}

void ZarniSubDevice::OnDeviceStateSyne(bool tell_apps, bool send_to_cloud)
{
    XLOG_INFO("OnDeviceStateSyne...");
    // state_ is read once so the apps and the cloud both see the same value, even if another
    // thread changes it meanwhile.
    const int state = state_;
    if (tell_apps && host_) {
        bool told = false;
        for (const auto& session : ConnectedSessions()) {
            // Only sessions whose protocol version is above 5 get a per-session update. When there
            // is none, a single update with a null session goes out instead.
            if (host_->GetLocalAppProtocolVersion(session->GetAppSessionID()) > 5) {
                host_->OnSyncDeviceState(&session->GetAppSessionID(), GetMacHex(), GetProductID(), state);
                XLOG_INFO("OnDeviceStateSyne sync state!");
                told = true;
            }
        }
        if (!told) {
            host_->OnSyncDeviceState(nullptr, GetMacHex(), GetProductID(), state);
        }
    }
    if (!send_to_cloud) {
        return;
    }
    // Online reports the device online, kicked sends nothing, and every other state reports it
    // offline.
    if (state == E_STATE_ONLINE) {
        DeviceOnline();
    } else if (state != E_STATE_KICKED) {
        DeviceOffline();
    }
}

void ZarniSubDevice::OnDeviceOptResultSyne(int type, int code, const std::string& text)
{
    XLOG_INFO("SubDevice::OnDeviceOptResultSyne opt_type:%d,opt_code:%d", type, code);
    if (!host_) {
        return;
    }
    bool told = false;
    // This uses the same rule as the state sync: per-session delivery to apps above protocol
    // version 5, otherwise one update with a null session.
    for (const auto& session : ConnectedSessions()) {
        if (host_->GetLocalAppProtocolVersion(session->GetAppSessionID()) > 5) {
            host_->OnSyncOptResult(&session->GetAppSessionID(), GetMacHex(), GetProductID(), type, code, text);
            told = true;
        }
    }
    if (!told) {
        host_->OnSyncOptResult(nullptr, GetMacHex(), GetProductID(), type, code, text);
    }
}

// ---------------------------------------------------------------------------
// Tickets and events

uint32_t ZarniSubDevice::IssueCappedTicket(ZarniCore_DeviceTicket& record)
{
    uint32_t ticket = IssueTicket(record);
    std::vector<uint32_t> open = GetTickets().GetTickets();
    // Deletes the first size - kMaxOpenTickets entries of the list, including when the new ticket
    // pushed the count over. Example: with a cap of 4 and 6 open tickets, entries 0 and 1 are
    // deleted.
    for (size_t i = 0; i + kMaxOpenTickets < open.size(); ++i) {
        DelTicket(open[i]);
    }
    // Only the newly issued ticket is written to the database. Deleted tickets are not recorded
    // here.
    if (manager_) {
        manager_->InsertDeviceTicket(*this, ticket, ZarniSubDeviceDatabase::kTicketIssued);
    }
    return ticket;
}

int ZarniSubDevice::OnDeviceTicketEvent(int event, void* p, void*)
{
    // p must point to a ZarniCore_DeviceTicket, and the third argument is ignored.
    auto* record = static_cast<ZarniCore_DeviceTicket*>(p);
    if (!record) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    if (event == E_DEVICE_TICKET_NEW) {
        IssueCappedTicket(*record);
        return 0;
    }
    if (event == E_DEVICE_TICKET_VERIFY) {
        uint32_t ticket = VerifyAndUseTicket(*record);
        // A zero ticket from VerifyAndUseTicket leaves the database row unchanged.
        if (ticket != 0 && manager_) {
            manager_->UpdateDeviceTicketState(*this, ticket, ZarniSubDeviceDatabase::kTicketVerified);
        }
        return 0;
    }
    return ZARNI_ERR_BAD_ARGUMENT;
}

void ZarniSubDevice::OnTemplateEvent(const char* product_id, const char* json, const char* mac)
{
    if (!SameText(product_id, GetProductID()) || !SameMac(mac, GetMacHex()) || !json) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Any matching answer ends the pending query, even one that is ignored because a template
        // is already present.
        template_query_id_ = 0;
        if (GetDeviceDataPoint().GetDataPointCount() != 0) {
            return;
        }
    }
    Json::Value datapoints;
    // The JSON is parsed outside the lock so mutex_ is not held during parsing.
    if (!JsonText::Parse(json, datapoints)) {
        XLOG_ERROR("%s got invalid datapoint info ", toString().c_str());
        return;
    }
    XLOG_INFO("%s got datapoint info %s", toString().c_str(), json);
    std::vector<int> applied;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The count is checked again because another thread may have filled the datapoints while
        // the lock was released. A failed ReadTemplateFromJson leaves pending values unapplied.
        if (GetDeviceDataPoint().GetDataPointCount() != 0 || GetDeviceDataPoint().ReadTemplateFromJson(datapoints) != 0) {
            return;
        }
        // Pending values are applied under the same lock as the template, so no value can slip in
        // between the two steps.
        applied = ApplyPendingValues();
    }
    if (!applied.empty()) {
        XLOG_INFO("%s applies %zu values that came before its template", toString().c_str(), applied.size());
        // The update is sent after the lock is released, so the notification does not run while
        // mutex_ is held.
        OnDeviceDataPointUpdated(applied, false, "");
    }
}

void ZarniSubDevice::OnNameEvent(const void* device_id)
{
    SetDeviceNameUpdateing(false);
    XLOG_INFO("%s got update name result", toString().c_str());
    // A null device_id clears the cloud-init flag, so IsDeviceNameSettled then depends on the app
    // flag alone. Only a non-null id is written to the database.
    SetDeviceNameCloudInit(device_id != nullptr);
    if (device_id && manager_) {
        manager_->UpdateDeviceNameToDB(*this);
    }
}

void ZarniSubDevice::OnZarniEvent(int event, void* p1, void* p2, void* p3)
{
    // For the datapoints event p1 is a product id, and for the other events it is a MAC.
    const char* first = static_cast<const char*>(p1);
    switch (event) {
    case ZARNI_EVENT_PRODUCT_DATAPOINTS:
        OnTemplateEvent(first, static_cast<const char*>(p2), static_cast<const char*>(p3));
        return;
    case ZARNI_EVENT_FIRMWARE_CHECK:
    case ZARNI_EVENT_FIRMWARE_REPORT: {
        if (!SameMac(first, GetMacHex()) || !p2 || !host_) {
            return;
        }
        // p2 must point to a 16-bit message id. p3 is passed on as given and may be null.
        uint16_t message_id = *static_cast<const uint16_t*>(p2);
        const char* text = static_cast<const char*>(p3);
        if (event == ZARNI_EVENT_FIRMWARE_CHECK) {
            host_->OnSubDeviceFirmwareCheckResult(*this, message_id, text);
        } else {
            XLOG_INFO("%s got firmware report result,start date:%s", toString().c_str(), text ? text : "");
            host_->OnSubDeviceFirmwareReportResult(*this, message_id, text);
        }
        return;
    }
    case ZARNI_EVENT_DEVICE_NAME_UPDATE:
        if (SameMac(first, GetMacHex())) {
            OnNameEvent(p2);
        }
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Records for local answers

int ZarniSubDevice::WritePIDAndMAC(XByteBuf& out) const
{
    std::vector<unsigned char> mac(GetMacPtrLen());
    int length = static_cast<int>(mac.size());
    const std::string product_id = GetProductID();
    // The MAC length and the product id length are each written into a single byte, so anything
    // over 255 bytes is refused before any output.
    if (GetMacPtr(mac.data(), length) != 0 || length > 0xFF || product_id.size() > 0xFF) {
        return -1;
    }
    // Layout: MAC length byte, MAC bytes, then the product id with a one-byte length. Write
    // results are ORed together, so any nonzero result makes the whole call nonzero.
    int rc = out.WriteByte(static_cast<uint8_t>(length));
    rc |= out.WriteBytes(mac.data(), length);
    rc |= out.WriteUTFOneByteLen(product_id);
    return rc;
}

int ZarniSubDevice::TLV_WritePIDAndMAC(XByteBuf& out) const
{
    // The length counts the MAC, the product id and the two one-byte length fields. Example: a
    // 6-byte MAC and a 10-character product id give 18.
    const int length = GetMacPtrLen() + static_cast<int>(GetProductID().size()) + 2;
    if (length > 0xFFFF) {
        return -1;
    }
    int rc = out.WriteByte(1);
    rc |= out.WriteInt16(static_cast<int16_t>(length));
    return rc | WritePIDAndMAC(out);
}

int ZarniSubDevice::WriteToBuffer(XByteBuf& out, int type) const
{
    // The record is built in a separate buffer so its length is known before the header that
    // carries it is written.
    XByteBuf record;
    const std::string client_id = GetDeviceClientID();
    if (client_id.size() > 0xFF) {
        return -1;
    }
    int rc = record.WriteInt16(0);
    // The low 4 bits of state_ go into the high nibble and the pairing bit into bit 0. Example:
    // state 2 while paired gives 0x21.
    rc |= record.WriteByte(static_cast<uint8_t>(((state_ & 0x0F) << 4) | (paired_ & 1)));
    rc |= record.WriteByte(6);
    rc |= WritePIDAndMAC(record);
    rc |= record.WriteByte(1);
    rc |= record.WriteInt16(1);
    rc |= record.WriteByte(0);
    rc |= record.WriteByte(2);
    rc |= record.WriteInt16(2);
    rc |= record.WriteInt16(4);
    rc |= record.WriteByte(3);
    rc |= record.WriteInt16(1);
    rc |= record.WriteByte(1);
    rc |= record.WriteByte(4);
    rc |= record.WriteInt16(static_cast<int16_t>((client_id.size() + 6) & 0xFF));
    rc |= record.WriteInt32(GetDeviceID());
    rc |= record.WriteByte(static_cast<uint8_t>(GetDeviceType()));
    rc |= record.WriteUTFOneByteLen(client_id);
    // The record length must fit the 16-bit length field that may precede it.
    if (rc != 0 || record.BufferLen() > 0xFFFF) {
        return -1;
    }
    // A negative type writes the record with no type or length header.
    if (type >= 0) {
        rc |= out.WriteInt16(static_cast<int16_t>(type));
        rc |= out.WriteInt16(static_cast<int16_t>(record.BufferLen()));
    }
    return rc | out.WriteXBytes(record);
}
