// The apps as the sub-devices and the plug-ins reach them: whether an app
// is there, the events of kinds 6 and 7, answers of sub-device sessions,
// plug-in custom messages and operation results, and the sub-device
// sessions of apps that went away.

#include "IZarniLocalApp.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniGatewayCore.h"
#include "ZarniGatewayPayload.h"
#include "ZarniGatewayTopicTable.h"
#include "ZarniSNDeviceClient.h"

namespace {

constexpr uint8_t kEventKindDeviceState = 6;
constexpr uint8_t kEventKindOptResult = 7;
constexpr int kMaxMacBytes = 32;

// MAC bytes from the hex text, at most 32; a single 0 byte when absent.
void WriteMac(XByteBuf& out, const std::string& mac_hex)
{
    unsigned char bytes[kMaxMacBytes];
    int length = kMaxMacBytes;
    if (mac_hex.empty() || ZarniCore_Utils::HexToBuf(mac_hex, bytes, length) != 0) {
        length = 0;
    }
    out.WriteByte(static_cast<uint8_t>(length));
    out.WriteBytes(bytes, length);
}

// Tick count, 1, the kind, the body's length, the body.
XByteBuf DeviceEvent(uint8_t kind, const XByteBuf& body)
{
    XByteBuf event;
    event.WriteUInt32(ZarniCore_Utils::GetNowTicks());
    event.WriteByte(1);
    event.WriteByte(kind);
    event.WriteInt16(static_cast<int16_t>(body.BufferLen()));
    event.WriteXBytes(body);
    return event;
}

// An app that keeps its device side alive too: the app calls into it.
std::shared_ptr<IZarniLocalApp> HeldWithDevice(const std::shared_ptr<ZarniSNDeviceClient>& device,
                                               const std::shared_ptr<IZarniLocalApp>& app)
{
    if (!app) {
        return nullptr;
    }
    struct Held {
        std::shared_ptr<ZarniSNDeviceClient> device;
        std::shared_ptr<IZarniLocalApp> app;
    };
    auto held = std::make_shared<Held>(Held{device, app});
    return std::shared_ptr<IZarniLocalApp>(held, app.get());
}

} // namespace

std::shared_ptr<ZarniSNDeviceClient> ZarniGatewayCore::LocalDeviceHeld() const
{
    Guard guard(entry_mutex_);
    return local_device_;
}

std::shared_ptr<IZarniLocalApp> ZarniGatewayCore::LocalAppBySession(const std::string& app_session_id)
{
    const auto device = LocalDeviceHeld();
    return device ? HeldWithDevice(device, device->FindLocalAppShared(app_session_id)) : nullptr;
}

std::vector<std::shared_ptr<IZarniLocalApp>> ZarniGatewayCore::LocalAppsWithSession()
{
    std::vector<std::shared_ptr<IZarniLocalApp>> apps;
    const auto device = LocalDeviceHeld();
    if (!device) {
        return apps;
    }
    for (const auto& app : device->GetLocalAppsShared()) {
        if (!LocalAppSessionId(app.get()).empty()) {
            apps.push_back(HeldWithDevice(device, app));
        }
    }
    return apps;
}

bool ZarniGatewayCore::IsLocalAppConnected(const std::string& app_session_id)
{
    return LocalAppBySession(app_session_id) != nullptr;
}

int ZarniGatewayCore::GetLocalAppProtocolVersion(const std::string& app_session_id)
{
    const auto app = LocalAppBySession(app_session_id);
    if (!app) {
        return 0;
    }
    ZarniCore_LocalApp info;
    app->GetLocalAppInfo(info);
    return info.protocol_version;
}

void ZarniGatewayCore::OnSyncDeviceState(const std::string* app_session_id, const std::string& mac_hex,
                                         const std::string& product_id, int state)
{
    XLOG_INFO("SYNC DEVICE STATE!!!!!!!!!!");
    XByteBuf body;
    WriteMac(body, mac_hex);
    body.WriteUTFOneByteLen(product_id.substr(0, 0xFF));
    body.WriteByte(static_cast<uint8_t>(state));
    SendDeviceEvent(app_session_id, DeviceEvent(kEventKindDeviceState, body));
}

void ZarniGatewayCore::OnSyncOptResult(const std::string* app_session_id, const std::string& mac_hex,
                                       const std::string& product_id, int type, int code, const std::string& text)
{
    XLOG_INFO("SYNC OPT RESULT!!!!!!!!!!");
    SendDeviceEvent(app_session_id, DeviceEvent(kEventKindOptResult, OptResultBody(mac_hex, product_id, type, code,
                                                                                    text)));
}

XByteBuf ZarniGatewayCore::OptResultBody(const std::string& mac_hex, const std::string& product_id, int type,
                                         int code, const std::string& text)
{
    XByteBuf body;
    WriteMac(body, mac_hex);
    body.WriteUTFOneByteLen(product_id.substr(0, 0xFF));
    body.WriteByte(static_cast<uint8_t>(type));
    body.WriteByte(static_cast<uint8_t>(code));
    body.WriteUTFOneByteLen(text.substr(0, 0xFF));
    return body;
}

// An event for an app that is gone is dropped; one for no app in
// particular goes to the cloud alone.
void ZarniGatewayCore::SendDeviceEvent(const std::string* app_session_id, const XByteBuf& event)
{
    std::shared_ptr<IZarniLocalApp> app;
    if (app_session_id) {
        app = LocalAppBySession(*app_session_id);
        if (!app) {
            return;
        }
    }
    PublishSubDeviceEvent(app.get(), event, E_GW_PAYLOAD_DEVICE_EVENT);
}

int ZarniGatewayCore::PublishToLocalApp(const std::string& app_session_id, const std::vector<unsigned char>& payload)
{
    const auto app = LocalAppBySession(app_session_id);
    if (!app) {
        return ZARNI_ERR_NO_LOCAL_APP;
    }
    return PublishTopicToLocalApp(app.get(), ZarniGatewayTopicTable::Template(E_GW_TOPIC_SUBDEVICE_OPERATION_RESULT),
                                  0, reinterpret_cast<const char*>(payload.data()),
                                  static_cast<unsigned>(payload.size()));
}

void ZarniGatewayCore::SendCustomMessageToApps(int message_type, const std::string& text)
{
    for (const auto& app : LocalAppsWithSession()) {
        OnSendTransparentToApp(app.get(), message_type, text);
    }
    OnSendTransparentToApp(nullptr, message_type, text);
}

// One copy per app with a session, each also to the cloud; one to the
// cloud alone when no app has one.
void ZarniGatewayCore::SendOptResultToApps(int type, int code, const std::string& text)
{
    const auto apps = LocalAppsWithSession();
    const XByteBuf event = DeviceEvent(kEventKindOptResult, OptResultBody("", "", type, code, text));
    XLOG_INFO("SYNC OPT RESULT!!!!!!!!!!");
    if (apps.empty()) {
        PublishSubDeviceEvent(nullptr, event, E_GW_PAYLOAD_DEVICE_EVENT);
        return;
    }
    for (const auto& app : apps) {
        PublishSubDeviceEvent(app.get(), event, E_GW_PAYLOAD_DEVICE_EVENT);
    }
}

// Sub-device sessions whose app session is no longer live: the app went,
// or opened a new session in place of the old one.
void ZarniGatewayCore::DropSessionsOfAppsGone()
{
    const int dropped = sub_devices_.CloseSessionsOfAppsGone(
        [this](const std::string& app_session_id) { return !IsLocalAppConnected(app_session_id); });
    if (dropped > 0) {
        XLOG_INFO("ZarniGatewayCore dropped %d sub-device sessions of apps gone", dropped);
    }
}
