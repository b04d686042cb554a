/*
 * Handles the HTTP pool's answers for the product manager and turns them into events. OnResponse
 * takes the request record out of pendingRequests_ under lock_, then dispatches on its step
 * outside the lock. Login steps chain to the real request, reusing the same record. Final steps
 * publish one event through the event centre.
 */
#include "ZarniProductManager.h"

#include "CoreDatabase.h"
#include "HttpBodyMask.h"
#include "JsonText.h"
#include "ProductTemplate.h"
#include "SettingKeys.h"
#include "XLog.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"
#include "ZarniProductManagerInternal.h"

using namespace ZarniProductManagerInternal;

namespace {

// Texts that go into a header line must not be able to start another one.
bool UsableInHeader(const std::string& text)
{
    // The length-3 string constructor puts NUL into the rejected set alongside CR and LF. Empty
    // text is rejected as well.
    return !text.empty() && text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

void Publish(int event, const void* p1, const void* p2, const void* p3)
{
    // The event centre takes void pointers, so constness is cast away. The pointers often point at
    // locals and are valid only during this call.
    ZarniEventCenter::GetInstance()->PublishEvent(event, const_cast<void*>(p1), const_cast<void*>(p2),
                                                  const_cast<void*>(p3));
}

} // namespace

// --- answers

void ZarniProductManager::OnExecute(uint16_t taskId, void*) { XLOG_DEBUG("Http task %d executing...", taskId); }

void ZarniProductManager::OnCancel(uint16_t taskId, void* context, bool beforeRequest)
{
    XLOG_WARN("Http task %d cancel,step:%d,result:%d.Attention!!!!!", taskId, StepOf(context),
              beforeRequest ? 1 : 0);
}

void ZarniProductManager::OnResponse(uint16_t taskId, const std::string& url, void*, int httpStatus,
                                     const std::string& body)
{
    _tagProductRequest request;
    {
        std::lock_guard<XLock> guard(lock_);
        auto it = pendingRequests_.find(taskId);
        if (it == pendingRequests_.end()) {
            XLOG_ERROR("ZarniProductManager::OnResponse PRODUCT ID unknown!");
            return;
        }
        // The record is moved out and erased before dispatch, so each task id is answered at most
        // once. Unknown ids, such as those dropped by Release, stop here.
        request = std::move(it->second);
        pendingRequests_.erase(it);
    }
    // Only status 200 counts as success. The name update alone also gets the raw status, for its
    // log.
    bool ok = httpStatus == 200;
    switch (request.step) {
    case REQUEST_STEP_TEMPLATE_LOGIN:
        OnTemplateLogin(request, ok, body);
        break;
    case REQUEST_STEP_TEMPLATE:
        OnTemplate(request, url, ok, body);
        break;
    case REQUEST_STEP_FIRMWARE_CHECK_LOGIN:
    case REQUEST_STEP_FIRMWARE_REPORT_LOGIN:
        OnFirmwareLogin(request, ok, body);
        break;
    case REQUEST_STEP_FIRMWARE_CHECK:
        OnFirmwareCheck(request, ok, body);
        break;
    case REQUEST_STEP_FIRMWARE_REPORT:
        OnFirmwareReport(request, ok, body);
        break;
    case REQUEST_STEP_UPDATE_NAME:
        // This step gets the raw status instead of ok, so that a failure can log the code.
        OnUpdateName(request, httpStatus, body);
        break;
    case REQUEST_STEP_SCENE_TOKEN:
    case REQUEST_STEP_SCENE_TOKEN_REFRESH:
        OnSceneToken(request, ok, body);
        break;
    default:
        break;
    }
}

std::string ZarniProductManager::AccessTokenOf(const std::string& body)
{
    Json::Value answer;
    // Unparsable or non-object bodies yield an empty token, which callers treat as a failed login.
    if (!JsonText::Parse(body, answer) || !answer.isObject()) {
        return std::string();
    }
    std::string token = TextMember(answer, "access_token");
    return UsableInHeader(token) ? token : std::string();
}

void ZarniProductManager::OnTemplateLogin(const _tagProductRequest& request, bool ok, const std::string& body)
{
    std::string token = ok ? AccessTokenOf(body) : std::string();
    if (token.empty()) {
        XLOG_ERROR("DEVICE_LOGIN Error:%s", HttpBodyMask::ForLog(body).c_str());
        // A failed template login publishes nothing. Unlike a firmware request, no device waits
        // for this answer.
        return;
    }
    // The same request record is carried on, so the follow-up knows the product and MAC.
    HTTPGetProductDatapoints(request, token);
}

void ZarniProductManager::OnTemplate(const _tagProductRequest& request, const std::string& url, bool ok,
                                     const std::string& body)
{
    if (!ok) {
        XLOG_ERROR("GET_DATAPOINT Error:%s", HttpBodyMask::ForLog(body).c_str());
        return;
    }
    const std::string path = TemplatePath(request.productId);
    // The URL must end with this product's template path. The size check comes first, so the
    // offset cannot wrap below zero.
    if (url.size() < path.size() || url.compare(url.size() - path.size(), path.size(), path) != 0) {
        XLOG_ERROR("not find pid:%s", request.productId.c_str());
        return;
    }
    Json::Value datapoints;
    if (!ProductTemplate::Parse(body, datapoints)) {
        XLOG_ERROR("GET_DATAPOINT Error:%s", HttpBodyMask::ForLog(body).c_str());
        return;
    }
    // Stored and cached before being announced, so event listeners can already read it from the
    // manager.
    SetProductDatapointByPID(request.productId, datapoints);
    PublishTemplate(request.productId, JsonText::Compact(datapoints), request.macHex);
}

void ZarniProductManager::OnFirmwareLogin(const _tagProductRequest& request, bool ok, const std::string& body)
{
    // Both firmware logins share this handler; the step of the record picks the follow-up request
    // and the failure event.
    bool check = request.step == REQUEST_STEP_FIRMWARE_CHECK_LOGIN;
    std::string token = ok ? AccessTokenOf(body) : std::string();
    if (token.empty()) {
        // The device waits for an answer to its request: a failed login is
        // one too.
        XLOG_ERROR("DEVICE_LOGIN Error:%s", HttpBodyMask::ForLog(body).c_str());
        PublishFirmwareEvent(check ? ZARNI_EVENT_FIRMWARE_CHECK : ZARNI_EVENT_FIRMWARE_REPORT, request, nullptr);
        return;
    }
    if (check) {
        HTTPProductFirmwareCheck(request, token);
    } else {
        HTTPProductFirmwareReport(request, token);
    }
}

void ZarniProductManager::OnFirmwareCheck(const _tagProductRequest& request, bool ok, const std::string& body)
{
    Json::Value answer;
    // Any JSON body counts, object or not. It is re-serialized compactly for the event.
    if (!ok || !JsonText::Parse(body, answer)) {
        PublishFirmwareEvent(ZARNI_EVENT_FIRMWARE_CHECK, request, nullptr);
        return;
    }
    PublishFirmwareEvent(ZARNI_EVENT_FIRMWARE_CHECK, request, JsonText::Compact(answer).c_str());
}

void ZarniProductManager::OnFirmwareReport(const _tagProductRequest& request, bool ok, const std::string&)
{
    if (!ok) {
        PublishFirmwareEvent(ZARNI_EVENT_FIRMWARE_REPORT, request, nullptr);
        return;
    }
    // Only the gateway's own report updates the version bookkeeping. Sub-device reports only
    // publish.
    if (request.selfReport) {
        IProductGatewayCallback* callback;
        {
            // The callback pointer is read under lock_ but called outside it.
            std::lock_guard<XLock> guard(lock_);
            callback = gatewayCallback_;
        }
        if (callback) {
            callback->SetReportVersionUpgrade(false, request.lastVersion, request.currentVersion);
        }
        CoreDatabase* core = CoreDatabase::GetInstanceOnly();
        if (core) {
            // The reported current version becomes the stored software version, when the core
            // database exists.
            core->SetGatewayProperty(PropertyKey::kSoftwareVersion, request.currentVersion);
        }
    }
    // On success the text is never null. An empty start date is published as an empty string.
    PublishFirmwareEvent(ZARNI_EVENT_FIRMWARE_REPORT, request, request.startDate.c_str());
}

void ZarniProductManager::OnUpdateName(const _tagProductRequest& request, int httpStatus, const std::string& body)
{
    // Any status other than 200 is a failure, and the device still gets the event that clears its
    // update mark.
    if (httpStatus != 200) {
        XLOG_ERROR("%s UPDATE NAME fail!code:%d", request.macHex.c_str(), httpStatus);
        PublishNameEvent(request, false);
        return;
    }
    XLOG_INFO("%s UPDATE NAME suc!", request.macHex.c_str());
    Json::Value answer;
    // The device's update mark is cleared by this event, so an answer that
    // is not JSON still gets one, as a failure.
    PublishNameEvent(request, JsonText::Parse(body, answer));
}

void ZarniProductManager::OnSceneToken(const _tagProductRequest& request, bool ok, const std::string& body)
{
    Json::Value answer;
    // All three fields must be present with the right types. A partial answer gives the failure
    // event, as a network error does.
    if (!ok || !JsonText::Parse(body, answer) || !answer.isObject() || !answer["access_token"].isString() ||
        !answer["refresh_token"].isString() || !answer["expire_in"].isInt()) {
        XLOG_ERROR("get SEP token fail!!! event:%d", request.step);
        PublishSceneTokenFailure();
        return;
    }
    const std::string access = answer["access_token"].asString();
    const std::string refresh = answer["refresh_token"].asString();
    const int expireIn = answer["expire_in"].asInt();
    // expireIn is a local, valid for listeners only during the publish.
    Publish(ZARNI_EVENT_SCENE_TOKEN, access.c_str(), refresh.c_str(), &expireIn);
}

// --- events

void ZarniProductManager::PublishTemplate(const std::string& productId, const std::string& text,
                                          const std::string& macHex)
{
    Publish(ZARNI_EVENT_PRODUCT_DATAPOINTS, productId.c_str(), text.c_str(), macHex.c_str());
}

void ZarniProductManager::PublishFirmwareEvent(int event, const _tagProductRequest& request, const char* text)
{
    // The message id is narrowed to 16 bits. For example, 70000 is published as 4464.
    const uint16_t msgId = static_cast<uint16_t>(request.msgId);
    Publish(event, request.macHex.c_str(), &msgId, text);
}

void ZarniProductManager::PublishNameEvent(const _tagProductRequest& request, bool ok)
{
    const int deviceId = request.deviceId;
    // On failure the device id pointer is null; the third argument is always null.
    Publish(ZARNI_EVENT_DEVICE_NAME_UPDATE, request.macHex.c_str(), ok ? &deviceId : nullptr, nullptr);
}

void ZarniProductManager::PublishSceneTokenFailure()
{
    const int failed = -1;
    // Failure is signalled by null tokens with an expiry of -1.
    Publish(ZARNI_EVENT_SCENE_TOKEN, nullptr, nullptr, &failed);
}
