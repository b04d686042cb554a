#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IZarniEventListenerCallback.h"
#include "ZarniBaseDevice.h"
#include "ZarniResult.h"
#include "ZarniSubDeviceLocalSession.h"

class ISubDeviceHost;
class XByteBuf;
class ZarniEventListener;
class ZarniSubDeviceManager;

// A device behind the gateway that the platform sees as a device of its
// own. Its cloud messages travel on the gateway's cloud client; it also
// serves the local apps that opened a session with it.
//
// Shared between the plug-in, cloud and local threads: the manager hands it
// out as a shared_ptr, and its own lock guards its datapoints, state and
// sessions, and keeps an app's name from being replaced by a plug-in's
// that arrives at the same time. No host call is made while that lock is
// held.
class ZarniSubDevice : public ZarniBaseDevice,
                       public IZarniEventListenerCallback,
                       public std::enable_shared_from_this<ZarniSubDevice> {
public:
    enum eState {
        E_STATE_ONLINE = 1,
        E_STATE_REMOVED = 4,
        E_STATE_KICKED = 5,
        E_STATE_REMOVED_RESET = 6,
        E_STATE_REMOVED_BY_ID = 7,
        E_STATE_PTP_GONE = 8,
    };
    // Answer codes of a local datapoint set.
    static constexpr int kLocalSetApplied = 0;
    static constexpr int kLocalSetFailed = 1;
    static constexpr int kLocalSetNotReady = 3;
    static constexpr int kLocalSetTypeMismatch = 4;
    // Local topic types of the session requests and answers.
    enum eLocalTopic {
        E_LOCAL_INFO_GET = 1,
        E_LOCAL_SYNC = 11,
        E_LOCAL_SET = 12,
        E_LOCAL_SET_RESULT = 13,
        E_LOCAL_GET = 14,
        E_LOCAL_GET_RESULT = 15,
        E_LOCAL_TICKET = 16,
        E_LOCAL_TICKET_RESULT = 17,
        E_LOCAL_PROBE = 102,
        E_LOCAL_PROBE_RESULT = 103,
        E_LOCAL_OTHER = 200,
    };
    // The payload type of the wrapper around a session answer.
    static constexpr int kOperationResultType = 38;
    // Unused tickets a device keeps; the oldest goes when a new one would
    // pass this.
    static constexpr int kMaxOpenTickets = 32;
    // Plug-in values that arrive before the datapoint template are kept
    // until it comes; a device with more than this many is not plausible.
    static constexpr size_t kMaxPendingValues = 64;

    ZarniSubDevice(ISubDeviceHost* host, ZarniSubDeviceManager* manager, const std::string& product_id,
                   const std::string& mac_hex);
    ~ZarniSubDevice() override;

    // Cloud side: 0, or -116 gateway not online, -113 gateway without id,
    // -110 no device id, -114 nothing sent.
    int DeviceActivate();
    int DeviceResetSendActivate();
    int DeviceOnline();
    int DeviceOffline();
    void OnDeviceActivated(int device_id, const std::string& device_key);
    void OnDeviceOnline();
    using ZarniBaseDevice::OnDeviceOnline;
    bool IsActivated() const;
    bool IsDeviceOnline() const;
    void ReSetDeviceId();
    void CheckDataPointTemplate();
    void OnDeviceNameCloudInit();
    int OnDeviceFirmwareCheck(int message_id, int type, int version, int extra);
    int OnDeviceFirmwareReport(const Json::Value& report);

    // Datapoints from the plug-in's text form: 0 or -141. Before the device
    // has its template the value is kept by name or index (still -141, as
    // nothing changed yet) and applied and reported when the template comes.
    int DataPointUpdate(int index, const std::string& value);
    int DataPointUpdateWithName(const std::string& name, const std::string& value, int& index);
    // Reports changed datapoints to the local apps, the cloud and the event
    // centre unless suppressed.
    void OnDeviceDataPointUpdated(const std::vector<int>& indexes, bool suppress, const std::string& time_text);
    int UpdateDataPoints(const std::vector<int>& indexes, uint64_t time_ms);
    // Reports the current value of every datapoint that the device's side
    // has given a value in this run: 0 when there is none, else as
    // UpdateDataPoints. Sent whenever the platform takes the device online,
    // so that changes it missed meanwhile (no device id yet, device or
    // gateway offline, reports lost with a dying link, a platform that lost
    // its records) do not leave it showing an old state.
    int ReportKnownValues();
    int LocalUpdateDataPoints(const std::vector<int>& indexes, uint64_t time_ms);

    // Applies a set: handed to the plug-in, then copied and reported.
    int OnDeviceDataPointSet(const XDeviceDataPoint& points);
    int OnDeviceDataPointSet(const _tagZarniCore_DataPoint* list);
    int ExecuteDatapoints(const XDeviceDataPoint& points);
    int ExecuteAllDatapoints();
    // A datapoint set payload (flag byte first), from the cloud or an app:
    // 0, -145 when an entry's announced type does not fit (nothing
    // applied), -141 while the device has no template, or the host's
    // refusal when no plug-in took the set.
    int OnRecvDeviceDataPoint(const unsigned char* payload, int length);
    // Read and probe answers into the record's response: the datapoints the
    // device's side has given a value in this run, in template order. 0, or
    // 1 (read) / 3 (probe) when there is none: a template's initial values
    // are not the device's state and are never answered as if they were.
    int OnRecvDeviceDataPointGet(ZarniCore_Device* record);
    int OnRecvDeviceProbe(ZarniCore_Device* record);

    void OnDeviceStateSyne(bool tell_apps, bool send_to_cloud);
    void OnDeviceOptResultSyne(int type, int code, const std::string& text);

    // ZarniBaseDevice: ticket events of "$l" and "$h" on a
    // ZarniCore_DeviceTicket.
    int OnDeviceTicketEvent(int event, void* p, void* q) override;
    // IZarniEventListenerCallback
    void OnZarniEvent(int event, void* p1, void* p2, void* p3) override;

    // Records for local answers.
    int WriteToBuffer(XByteBuf& out, int type = -1) const;
    int WritePIDAndMAC(XByteBuf& out) const;
    int TLV_WritePIDAndMAC(XByteBuf& out) const;

    // Local sessions, keyed by the app session id in lower-case hex.
    int QuerySessionInfo(const std::string& app_session_id, std::shared_ptr<ZarniSubDeviceLocalSession>& session);
    std::shared_ptr<ZarniSubDeviceLocalSession> FindSession(const std::string& sub_session_hex);
    // Whether that app opened a session with this device.
    bool HoldsAppSession(const std::string& app_session_id);
    // Drops the session that app opened; true when there was one.
    bool CloseAppSession(const std::string& app_session_id);
    // Drops the sessions whose app session (raw id) is gone; the number dropped.
    int CloseSessionsWhere(const std::function<bool(const std::string&)>& gone);
    void ClearSessions();
    size_t GetSessionCount();
    // The request topics (subscribed) and the answer topics (registered) of
    // a session with their id offsets.
    static std::vector<std::pair<std::string, int>> SessionRequestTopics(const std::string& sub_session_hex);
    static std::vector<std::pair<std::string, int>> SessionAnswerTopics(const std::string& sub_session_hex);
    // A decrypted session request of a local topic type; the answer goes
    // to the session's app. 0, 1 for a request that gets no answer, or
    // -126 for an unknown session.
    int OnRecvLocalSessionMessage(const std::string& sub_session_hex, int topic_type, const unsigned char* payload,
                                  int length);
    // A local app opened its session with the gateway. Nothing a device
    // holds depends on it: its own sessions end with the app's old session,
    // which the core sees to. Kept as the place where a device would learn
    // of it.
    void OnLocalAppSessionOpen(const std::string& app_session_id);
    // A message on one of the device topics, as the core read the topic:
    // its type and the session id it names (empty when it names none).
    // Information requests (type 1) are not a device's to answer; a topic
    // without a session id has no session to answer in. 0, 1 for a message
    // that gets no answer, -126 for an unknown session.
    int OnRecvLocalMessage(const std::string& topic, int topic_type, const std::string& sub_session_hex,
                           const unsigned char* data, int length);
    // An encrypted session frame as it arrives on a request topic: the
    // frame is decrypted with the session's key and its payload handled as
    // above. 0, 1 for a frame that does not decrypt to a payload, -126 for
    // an unknown session.
    int OnRecvLocalMessage(const std::string& sub_session_hex, int topic_type, const unsigned char* data, int length);
    // The payload of a decrypted frame (type, length n, n bytes); false when
    // it does not decrypt or its length does not fit.
    static bool SubDeviceTopicDecrypt(const ZarniSubDeviceLocalSession& session, const unsigned char* data,
                                      int length, std::vector<unsigned char>& payload);
    // The largest frame a session request may decrypt to.
    static constexpr int kMaxDecryptedLength = 32768;
    // The wrapper payload of one session answer.
    static std::vector<unsigned char> BuildOperationResult(const std::string& sub_session_hex, int topic_type,
                                                           const XByteBuf& answer);

    // A name an app gave the device, or one the cloud confirmed, is its
    // settled name: the store keeps it, and a plug-in's name does not
    // replace it. Renaming sends nothing to the cloud; the cloud's name is
    // only initialised (OnDeviceNameCloudInit) while it has none confirmed.
    void SetDeviceNameByApp(const std::string& name);
    // The plug-in's name, taken only while the device has no settled name;
    // true when taken.
    bool SetDeviceNameFromPlugin(const std::string& name);
    bool IsDeviceNameSettled() const;
    // The name the store writes: the settled name, empty while there is none.
    std::string GetDeviceNameToStore() const;

    void SetSubDeviceProductName(const std::string& name);
    std::string GetSubDeviceProductName() const;
    // 5 also marks the device kicked.
    void SetSubDeviceState(int state);
    int GetSubDeviceState() const { return state_; }
    void SetSubDeviceTryActiveState(int state) { try_active_state_ = state; }
    int GetSubDeviceTryActiveState() const { return try_active_state_; }
    void SetSubDevicePaired(int paired) { paired_ = paired; }
    int GetSubDevicePaired() const { return paired_; }
    bool IsPaired() const { return (paired_ & 1) != 0; }
    // Also saves the device.
    void SetPaired(bool paired);
    void SetSubDevicePTPId(const std::string& ptp_id);
    std::string GetSubDevicePTPId() const;
    bool IsCloudOnline() const { return cloud_online_; }
    // Under the device's lock.
    int GetDataPointCount();
    XDeviceDataPoint CopyDataPoints();
    std::string toString() const;

private:
    // The flag byte of every datapoint block the device reports or answers.
    static constexpr uint8_t kReportFlag = E_DP_FLAG_DATAPOINTS | E_DP_FLAG_V2;

    struct PendingValue {
        std::string name;
        int index;
        std::string value;
    };

    int UpdateFromPlugin(const std::string& name, int& index, const std::string& value);
    // Under mutex_.
    void KeepPendingValue(const std::string& name, int index, const std::string& value);
    std::vector<int> ApplyPendingValues();
    // The V2 entries of the datapoints in known_, in template order: their
    // length, 0 when there is none, or an error of
    // XDeviceDataPoint::DeviceDataPointV2.
    int WriteKnownEntries(XByteBuf& out);
    int SendActivation(int gateway_device_id, const char* label);
    int PublishState(int type, int qos);
    void QueryTemplate(bool force);
    void ActivateOrCheckTemplate();
    void OnTemplateEvent(const char* product_id, const char* json, const char* mac);
    void OnNameEvent(const void* device_id);
    // Parses the entries after the flag byte into a list of copies.
    int ParseEntries(XByteBuf& in, XDeviceDataPoint& parsed);
    uint32_t IssueCappedTicket(ZarniCore_DeviceTicket& record);
    std::vector<std::shared_ptr<ZarniSubDeviceLocalSession>> ConnectedSessions();
    int AnswerLocalSet(const unsigned char* payload, int length, XByteBuf& answer);
    int AnswerLocalRead(const unsigned char* payload, int length, bool probe, XByteBuf& answer);
    int AnswerLocalTicket(const unsigned char* payload, int length, XByteBuf& answer);

    ISubDeviceHost* host_;
    ZarniSubDeviceManager* manager_;
    ZarniEventListener* listener_ = nullptr;

    std::atomic<int> state_{E_STATE_ONLINE};
    std::atomic<int> try_active_state_{0};
    std::atomic<int> paired_{0};
    std::atomic<bool> cloud_online_{false};
    // Only a stored name tells it after a restart: a name loaded from the
    // store counts as confirmed by the cloud.
    std::atomic<bool> name_set_by_app_{false};

    mutable std::mutex mutex_;
    std::string product_name_;
    std::string ptp_id_;
    uint16_t template_query_id_ = 0;
    std::map<std::string, std::shared_ptr<ZarniSubDeviceLocalSession>> sessions_;
    std::vector<PendingValue> pending_values_;
    // Indexes whose value the device's side gave in this run: from the
    // plug-in, or a set the plug-in took. Nothing survives a restart, as the
    // device may have changed while the gateway was down.
    std::set<int> known_;
};
