/*
 * Builds and queues the product manager's cloud HTTP requests: product datapoint templates,
 * firmware check and report, device renaming, and scene token fetch and refresh. Calls that need a
 * device session start with a device login whose _tagProductRequest carries a *_LOGIN step. The
 * follow-up builders (HTTPGetProductDatapoints, HTTPProductFirmwareCheck,
 * HTTPProductFirmwareReport) copy such a request, set the next step and send it with an access
 * token. StartRequest is the only place that queues. It encodes the step in the task's context
 * pointer and, under lock_, records the request in pendingRequests_ under the task id the pool
 * returns. lock_ also guards templates_ and platformToken_.
 */
#include "ZarniProductManager.h"

#include "CoreDatabase.h"
#include "HttpBodyMask.h"
#include "JsonText.h"
#include "ProductTemplate.h"
#include "Property.h"
#include "SettingKeys.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniProductManagerInternal.h"

using namespace ZarniProductManagerInternal;

namespace {

// The caller has already checked that object is a JSON object. A member that is absent or rejected
// by isInt() reads as 0, so a report without "type" sends type 0.
int IntMember(const Json::Value& object, const char* name)
{
    const Json::Value& member = object[name];
    return member.isInt() ? member.asInt() : 0;
}

} // namespace

// --- templates

int ZarniProductManager::QueryDeviceProductDatapoints(const IProductDevice& device, uint16_t& queryId, bool force)
{
    // Publishes the cached or stored template for the device's product, then decides whether to
    // download it again. It always returns 0 and reports a started download only through queryId,
    // which is left unchanged when none starts.
    const std::string productId = device.GetProductID();
    const std::string macHex = device.GetMacHex();
    bool present = false;
    bool fresh = false;
    bool storeFailed = false;
    bool nullEntry = false;
    std::string text;
    {
        // The cache lookup, the database read and the cache insert share one lock, so a second
        // caller finds the entry the first one inserted.
        std::lock_guard<XLock> guard(lock_);
        auto it = templates_.find(productId);
        if (it != templates_.end()) {
            // A null entry in templates_ counts as absent: nothing is published and, like a store
            // failure, it lets the download checks run without force.
            nullEntry = it->second.isNull();
            // Cache hits are always treated as fresh, so only a template read from the database
            // can turn out stale.
            present = fresh = !nullEntry;
            if (present) {
                text = JsonText::Compact(it->second);
            }
        } else {
            Json::Value datapoints;
            int64_t savedAt = 0;
            // On a miss the database is read; a nonzero result sets storeFailed.
            storeFailed = LoadProductDatapointFromDB(productId, datapoints, savedAt) != 0;
            // Only a non-null template is cached; an empty store result leaves no entry, so the
            // next call reads the database again.
            if (!datapoints.isNull()) {
                int64_t now = clock_();
                XLOG_DEBUG("timecur:%lld,time_save_to_db:%lld", static_cast<long long>(now),
                           static_cast<long long>(savedAt));
                present = true;
                // Staleness compares the save time stored with the row against clock_().
                fresh = !ProductTemplate::IsStale(now, savedAt);
                text = JsonText::Compact(datapoints);
                templates_[productId] = std::move(datapoints);
            }
        }
    }
    // Publishing runs after the lock is released, using the copy taken in text.
    if (present) {
        PublishTemplate(productId, text, macHex);
    }
    // Without force, a download is considered only after a store failure or a null cache entry;
    // otherwise the call ends here, even when nothing was found.
    if (!force && !storeFailed && !nullEntry) {
        return 0;
    }
    int downTemplate = 1;
    // A kDownTemplate of 0 turns off every download. A template that is present and fresh is never
    // downloaded, even with force: a cache hit sets both flags, so force alone never refetches a
    // cached product.
    Property::GetInstance()->GetProperty(PropertyKey::kDownTemplate, downTemplate, 1);
    if (downTemplate == 0 || (present && fresh)) {
        return 0;
    }
    const std::string deviceKey = device.GetDeviceKey();
    XLOG_INFO("QueryDeviceProductDatapoints httpdevicelogin mac:%s,key:%s", macHex.c_str(),
              XLog::MaskSecret(deviceKey).c_str());
    // The device login needs the device key, so without it nothing is queued.
    if (deviceKey.empty()) {
        return 0;
    }
    // Any earlier request still tracked in queryId is cancelled before the new login takes its
    // place.
    CancelInFlight(queryId);
    _tagProductRequest request;
    request.productId = productId;
    request.macHex = macHex;
    request.deviceId = device.GetDeviceID();
    // This step travels with the login so that its answer can be routed on to the datapoint
    // request.
    request.step = REQUEST_STEP_TEMPLATE_LOGIN;
    queryId = HTTPDeviceLogin(request, deviceKey);
    return 0;
}

// --- firmware, name, scene token

int ZarniProductManager::CheckDeviceFirmware(const IProductDevice& device, int msgId, int type, int currentVersion,
                                             int identify)
{
    const std::string macHex = device.GetMacHex();
    const std::string deviceKey = device.GetDeviceKey();
    // Without a device key the login cannot be made, so the check is refused.
    if (deviceKey.empty()) {
        XLOG_ERROR("CheckDeviceFirmware no device key!mac:%s,msgid:%d ", macHex.c_str(), msgId);
        return ZARNI_ERR_REFUSED;
    }
    XLOG_INFO("CheckDeviceFirmware mac:%s,msgid:%d", macHex.c_str(), msgId);
    // The firmware fields ride along in the request so that the check sent after the login can use
    // them. The task id is discarded here, unlike in the template and token calls.
    _tagProductRequest request;
    request.productId = device.GetProductID();
    request.macHex = macHex;
    request.deviceId = device.GetDeviceID();
    request.step = REQUEST_STEP_FIRMWARE_CHECK_LOGIN;
    request.msgId = msgId;
    request.type = type;
    request.currentVersion = currentVersion;
    request.identify = identify;
    HTTPDeviceLogin(request, deviceKey);
    return 0;
}

int ZarniProductManager::ReportDeviceFirmware(const IProductDevice& device, bool selfReport, const Json::Value& report)
{
    // The check comes first because IntMember and TextMember look members up by name, which
    // jsoncpp's const lookup expects on an object or null value.
    if (!report.isObject()) {
        XLOG_ERROR("ReportDeviceFirmware report is not a JSON object!mac:%s", device.GetMacHex().c_str());
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    _tagProductRequest request;
    request.productId = device.GetProductID();
    request.macHex = device.GetMacHex();
    request.deviceId = device.GetDeviceID();
    request.step = REQUEST_STEP_FIRMWARE_REPORT_LOGIN;
    request.selfReport = selfReport;
    request.msgId = IntMember(report, "msg_id");
    request.type = IntMember(report, "type");
    request.mod = IntMember(report, "mod");
    request.identify = IntMember(report, "identify");
    request.lastVersion = IntMember(report, "last_version");
    request.currentVersion = IntMember(report, "current_version");
    request.result = IntMember(report, "result");
    // Absent or non-string text members become empty strings, which HTTPProductFirmwareReport then
    // leaves out of the body.
    request.desc = TextMember(report, "desc");
    request.startDate = TextMember(report, "start_date");
    request.endDate = TextMember(report, "end_date");
    // Unlike CheckDeviceFirmware, the key is checked only after the report is parsed, so the
    // refusal log can show the message id.
    const std::string deviceKey = device.GetDeviceKey();
    if (deviceKey.empty()) {
        XLOG_ERROR("ReportDeviceFirmware no device key!mac:%s,msgid:%d", request.macHex.c_str(), request.msgId);
        return ZARNI_ERR_REFUSED;
    }
    XLOG_INFO("ReportDeviceFirmware mac:%s,msgid:%d", request.macHex.c_str(), request.msgId);
    HTTPDeviceLogin(request, deviceKey);
    return 0;
}

int ZarniProductManager::UpdateDeviceCloudName(IProductDevice& device)
{
    const std::string macHex = device.GetMacHex();
    // The call is refused before anything is sent in four cases: a rename is already under way,
    // the name is already initialized from the cloud, the name is empty, or the platform token is
    // missing.
    if (device.IsDeviceNameUpdateing()) {
        return ZARNI_ERR_REFUSED;
    }
    if (device.IsDeviceNameCloudInit()) {
        XLOG_ERROR("Update device name to cloud, devicename is already cloud init....mac:%s", macHex.c_str());
        return ZARNI_ERR_REFUSED;
    }
    const std::string name = device.GetDeviceNameForInit();
    if (name.empty()) {
        XLOG_ERROR("Update device name to cloud, devicename is null....mac:%s", macHex.c_str());
        return ZARNI_ERR_REFUSED;
    }
    std::string token;
    {
        std::lock_guard<XLock> guard(lock_);
        // The token is copied under lock_ because platformToken_ is shared.
        token = platformToken_;
    }
    if (token.empty()) {
        XLOG_ERROR("UpdateDeviceCloudName no platform token!mac:%s", macHex.c_str());
        return ZARNI_ERR_REFUSED;
    }
    XLOG_INFO("Update device name to cloud now...mac:%s", macHex.c_str());
    // The updating flag is set before queueing, so a second call made meanwhile is refused.
    device.SetDeviceNameUpdateing(true);
    _tagProductRequest request;
    request.productId = device.GetProductID();
    request.macHex = macHex;
    request.deviceId = device.GetDeviceID();
    request.step = REQUEST_STEP_UPDATE_NAME;
    // The rename needs no device login: it goes straight out as a PUT carrying the platform token.
    HTTPDeviceUpdateName(request, name, token);
    return 0;
}

int ZarniProductManager::HTTPGetSEPAccessToken(const std::string& productId, const std::string& mac,
                                               const std::string& cid, const std::string& certificateKey,
                                               uint16_t& taskId)
{
    if (productId.empty() || mac.empty() || cid.empty() || certificateKey.empty()) {
        XLOG_ERROR("HTTPGetSEPAccessToken needs product id, MAC, certification id and key");
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // A previous token task, if any, is cancelled first; taskId is then replaced by the new task's
    // id.
    CancelInFlight(taskId);
    Json::Value body;
    body["cid"] = cid;
    // The raw certificate key is not sent. crypto_ckey is the 32-character hexadecimal MD5 of cid
    // followed by the key; for example, cid "c1" with key "k" hashes "c1k".
    body["crypto_ckey"] = ZarniCore_Utils::md5_hex_32(cid + certificateKey);
    body["product_id"] = productId;
    body["mac"] = mac;
    XLOG_DEBUG("Http post body: %s", HttpBodyMask::ForLog(body).c_str());
    _tagProductRequest request;
    request.productId = productId;
    request.macHex = mac;
    request.step = REQUEST_STEP_SCENE_TOKEN;
    // This call needs no access token, so StartRequest leaves the Access-Token header out.
    taskId = StartRequest(HTTP_METHOD_POST, "/v2/mqtt/certificate-auth", "", &body, request);
    return 0;
}

int ZarniProductManager::HTTPRefreshSEPToken(const std::string& refreshToken, uint16_t& taskId)
{
    if (refreshToken.empty()) {
        XLOG_ERROR("HTTPRefreshSEPToken needs a refresh token");
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // As with the access token, a refresh task still tracked in taskId is cancelled first.
    CancelInFlight(taskId);
    Json::Value body;
    body["refresh_token"] = refreshToken;
    XLOG_DEBUG("Http post body: %s", HttpBodyMask::ForLog(body).c_str());
    _tagProductRequest request;
    request.productId = kRefreshProductId;
    request.step = REQUEST_STEP_SCENE_TOKEN_REFRESH;
    taskId = StartRequest(HTTP_METHOD_POST, "/v2/mqtt/certificate-refresh-token", "", &body, request);
    return 0;
}

// A task id of 0 means none is tracked. After cancelling, the caller's id is zeroed so that a
// later call does not cancel it twice.
void ZarniProductManager::CancelInFlight(uint16_t& taskId)
{
    if (taskId != 0) {
        pool_->Cancel(taskId);
        taskId = 0;
    }
}

// --- single requests

std::string ZarniProductManager::ApiHost()
{
    // The official host is only the fallback when the property store has no kApiHost. CoreDatabase
    // seeds its table with the development host, and LoadCoreProperty copies that value into the
    // store.
    std::string host;
    Property::GetInstance()->GetProperty(PropertyKey::kApiHost, host, CoreDatabase::kOfficialApiHost);
    return host;
}

std::string ZarniProductManager::TemplatePath(const std::string& productId)
{
    // The product id is URL-escaped because it becomes a single path segment.
    return "/v2/product/" + AsyncHttpPool::UrlEscape(productId) + "/datapoints";
}

// Takes the request by value so that it can be moved into pendingRequests_. Any method other than
// GET or PUT is sent as POST, and a null body sends empty text.
uint16_t ZarniProductManager::StartRequest(int method, const std::string& path, const std::string& token,
                                           const Json::Value* body, _tagProductRequest request)
{
    std::vector<_tagHttpHeader> headers = {{"Content-Type", "application/json"}, {"charsets", "utf-8"}};
    // Access-Token is added only for a non-empty token, so login and certificate calls go without
    // it.
    if (!token.empty()) {
        headers.push_back({"Access-Token", token});
    }
    const std::string url = ApiHost() + path;
    const std::string text = body ? JsonText::Compact(*body) : std::string();
    // Only the step travels through the pool, packed into the context pointer by StepContext; the
    // full request is found again by task id.
    void* context = StepContext(request.step);
    // Held across queueing, so that the answer, which may come before the
    // pool call returns, finds its request.
    std::lock_guard<XLock> guard(lock_);
    uint16_t taskId = 0;
    switch (method) {
    case HTTP_METHOD_GET:
        taskId = pool_->HttpGet(url, headers, this, context);
        break;
    case HTTP_METHOD_PUT:
        taskId = pool_->HttpPut(url, headers, text, this, context);
        break;
    default:
        taskId = pool_->HttpPost(url, headers, text, this, context);
        break;
    }
    request.taskId = taskId;
    // An entry already stored under the same task id is overwritten by this request.
    pendingRequests_[taskId] = std::move(request);
    return taskId;
}

// The request's step is left as the caller set it, so the login answer is routed by that *_LOGIN
// step; the device key travels as authorize_code.
uint16_t ZarniProductManager::HTTPDeviceLogin(const _tagProductRequest& request, const std::string& deviceKey)
{
    Json::Value body;
    body["product_id"] = request.productId;
    body["mac"] = request.macHex;
    body["authorize_code"] = deviceKey;
    return StartRequest(HTTP_METHOD_POST, "/v2/device_login", "", &body, request);
}

uint16_t ZarniProductManager::HTTPGetProductDatapoints(const _tagProductRequest& request,
                                                       const std::string& accessToken)
{
    // The copy gets the next step while the caller's request keeps its own.
    _tagProductRequest next = request;
    next.step = REQUEST_STEP_TEMPLATE;
    // A GET with no body; the access token goes in the Access-Token header.
    return StartRequest(HTTP_METHOD_GET, TemplatePath(request.productId), accessToken, nullptr, next);
}

uint16_t ZarniProductManager::HTTPProductFirmwareCheck(const _tagProductRequest& request,
                                                       const std::string& accessToken)
{
    Json::Value body;
    body["product_id"] = request.productId;
    body["type"] = request.type;
    body["current_version"] = request.currentVersion;
    body["identify"] = request.identify;
    _tagProductRequest next = request;
    next.step = REQUEST_STEP_FIRMWARE_CHECK;
    // The device id is put in the path in decimal; for example, device 42 posts to
    // /v2/upgrade/firmware/check/42.
    return StartRequest(HTTP_METHOD_POST, "/v2/upgrade/firmware/check/" + std::to_string(request.deviceId),
                        accessToken, &body, next);
}

uint16_t ZarniProductManager::HTTPProductFirmwareReport(const _tagProductRequest& request,
                                                        const std::string& accessToken)
{
    Json::Value body;
    body["msg_id"] = request.msgId;
    body["type"] = request.type;
    body["mod"] = request.mod;
    body["identify"] = request.identify;
    body["last_version"] = request.lastVersion;
    body["current_version"] = request.currentVersion;
    body["result"] = request.result;
    // Empty text fields are left out of the body rather than sent as empty strings.
    if (!request.desc.empty()) {
        body["desc"] = request.desc;
    }
    if (!request.startDate.empty()) {
        body["start_date"] = request.startDate;
    }
    if (!request.endDate.empty()) {
        body["end_date"] = request.endDate;
    }
    _tagProductRequest next = request;
    next.step = REQUEST_STEP_FIRMWARE_REPORT;
    return StartRequest(HTTP_METHOD_POST, "/v2/upgrade/firmware/report/" + std::to_string(request.deviceId),
                        accessToken, &body, next);
}

uint16_t ZarniProductManager::HTTPDeviceUpdateName(const _tagProductRequest& request, const std::string& name,
                                                   const std::string& platformToken)
{
    Json::Value body;
    body["name"] = name;
    const std::string path =
        "/v2/product/" + AsyncHttpPool::UrlEscape(request.productId) + "/device/" + std::to_string(request.deviceId);
    // The step is kept as the caller set it, which is REQUEST_STEP_UPDATE_NAME when called from
    // UpdateDeviceCloudName.
    return StartRequest(HTTP_METHOD_PUT, path, platformToken, &body, request);
}
