#include "SettingKeys.h"
#include "ZarniProductManager.h"

#include <memory>
#include <mutex>

#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "HttpBodyMask.h"
#include "JsonText.h"
#include "ProductTemplate.h"
#include "Property.h"
#include "SqlStatement.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"

namespace {

// Built after the HTTP pool's holder, so that at exit the manager goes
// first and can still take its tasks out of the pool.
struct Singleton {
    Singleton() { AsyncHttpPool::GetInstanceOnly(); }
    std::mutex mutex;
    std::unique_ptr<ZarniProductManager> manager;
};

Singleton& TheSingleton()
{
    static Singleton singleton;
    return singleton;
}

void* StepContext(int step) { return reinterpret_cast<void*>(static_cast<intptr_t>(step)); }

int StepOf(void* context) { return static_cast<int>(reinterpret_cast<intptr_t>(context)); }

int IntMember(const Json::Value& object, const char* name)
{
    const Json::Value& member = object[name];
    return member.isInt() ? member.asInt() : 0;
}

std::string TextMember(const Json::Value& object, const char* name)
{
    const Json::Value& member = object[name];
    return member.isString() ? member.asString() : std::string();
}

// Texts that go into a header line must not be able to start another one.
bool UsableInHeader(const std::string& text)
{
    return !text.empty() && text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

void Publish(int event, const void* p1, const void* p2, const void* p3)
{
    ZarniEventCenter::GetInstance()->PublishEvent(event, const_cast<void*>(p1), const_cast<void*>(p2),
                                                  const_cast<void*>(p3));
}

} // namespace

ZarniProductManager* ZarniProductManager::GetInstance()
{
    Singleton& singleton = TheSingleton();
    std::lock_guard<std::mutex> guard(singleton.mutex);
    if (!singleton.manager) {
        singleton.manager = std::make_unique<ZarniProductManager>(AsyncHttpPool::GetInstance());
    }
    if (!singleton.manager->GetDB()) {
        singleton.manager->OpenProductDatabase();
    }
    return singleton.manager.get();
}

ZarniProductManager* ZarniProductManager::GetInstanceOnly()
{
    Singleton& singleton = TheSingleton();
    std::lock_guard<std::mutex> guard(singleton.mutex);
    return singleton.manager.get();
}

void ZarniProductManager::FreeInstance()
{
    Singleton& singleton = TheSingleton();
    std::lock_guard<std::mutex> guard(singleton.mutex);
    if (singleton.manager) {
        singleton.manager->Release();
    }
}

ZarniProductManager::ZarniProductManager(AsyncHttpPool* pool, Clock clock) : pool_(pool), clock_(std::move(clock))
{
    if (!clock_) {
        clock_ = [] { return ZarniCore_Utils::GetSecondsFrom1970(); };
    }
}

ZarniProductManager::~ZarniProductManager()
{
    if (pool_) {
        pool_->RemoveTasksOf(this);
    }
}

int ZarniProductManager::OpenProductDatabase()
{
    return OpenProductDatabase(DatabaseSchema::FilePath(DatabaseSchema::kProduct));
}

int ZarniProductManager::OpenProductDatabase(const std::string& path) { return OpenDatabase(path); }

void ZarniProductManager::Release()
{
    {
        std::lock_guard<XLock> guard(lock_);
        pendingRequests_.clear();
        templates_.clear();
    }
    CloseDataBase();
}

void ZarniProductManager::SetPlatformToken(const std::string& token)
{
    XLOG_INFO("ProductManager PlatformToken: %s", XLog::MaskSecret(token).c_str());
    std::lock_guard<XLock> guard(lock_);
    platformToken_ = token;
}

void ZarniProductManager::SetGatewayCallback(IProductGatewayCallback* callback)
{
    std::lock_guard<XLock> guard(lock_);
    gatewayCallback_ = callback;
}

size_t ZarniProductManager::PendingCount()
{
    std::lock_guard<XLock> guard(lock_);
    return pendingRequests_.size();
}

// --- store

int ZarniProductManager::SaveProductDatapointToDB(const std::string& productId, const Json::Value& datapoints,
                                                  int64_t& savedAt)
{
    if (!ProductTemplate::IsValid(datapoints)) {
        XLOG_ERROR("%s refused: not a template of %s", "SaveProductDatapointToDB", productId.c_str());
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    int64_t now = clock_();
    SqlStatement replace(guard.db(), "REPLACE INTO PRODUCTS (product_id, datapoints, datapoints_update_time) "
                                     "VALUES (?1, ?2, ?3);");
    replace.Bind(1, productId).Bind(2, JsonText::Compact(datapoints)).Bind(3, now);
    if (!replace.Execute()) {
        XLOG_ERROR("%s SQL error: %s", "SaveProductDatapointToDB", replace.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("%s SQL done successfully", "SaveProductDatapointToDB");
    savedAt = now;
    return 0;
}

int ZarniProductManager::LoadProductDatapointFromDB(const std::string& productId, Json::Value& datapoints,
                                                    int64_t& savedAt)
{
    datapoints = Json::Value();
    savedAt = 0;
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    SqlStatement select(guard.db(),
                        "SELECT datapoints, datapoints_update_time from PRODUCTS where product_id = ?1 ;");
    select.Bind(1, productId);
    int rc = select.Step();
    if (rc == SQLITE_DONE) {
        XLOG_DEBUG("%s SQL done successfully", "LoadProductDatapointFromDB");
        return 0;
    }
    if (rc != SQLITE_ROW) {
        XLOG_ERROR("%s SQL error: %s", "LoadProductDatapointFromDB", select.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    std::string text = select.ColumnText(0);
    XLOG_DEBUG("%s SQL done successfully", "LoadProductDatapointFromDB");
    XLOG_DEBUG("LoadProductDatapointFromDB data:%s", text.c_str());
    if (!ProductTemplate::Parse(text, datapoints)) {
        XLOG_WARN("LoadProductDatapointFromDB %s holds no valid template", productId.c_str());
        return 0;
    }
    savedAt = select.ColumnInt64(1);
    return 0;
}

int ZarniProductManager::SetProductDatapointByPID(const std::string& productId, const Json::Value& datapoints)
{
    if (!ProductTemplate::IsValid(datapoints)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int64_t savedAt = 0;
    int rc = SaveProductDatapointToDB(productId, datapoints, savedAt);
    std::lock_guard<XLock> guard(lock_);
    templates_[productId] = datapoints;
    return rc;
}

int ZarniProductManager::GetDeviceDataPointTemplate(const std::string& productId, Json::Value& datapoints)
{
    std::lock_guard<XLock> guard(lock_);
    auto it = templates_.find(productId);
    if (it == templates_.end()) {
        int64_t savedAt = 0;
        LoadProductDatapointFromDB(productId, datapoints, savedAt);
        it = templates_.emplace(productId, datapoints).first;
    }
    datapoints = it->second;
    return datapoints.isNull() ? ZARNI_ERR_REFUSED : 0;
}

// --- templates

int ZarniProductManager::QueryDeviceProductDatapoints(const IProductDevice& device, uint16_t& queryId, bool force)
{
    const std::string productId = device.GetProductID();
    const std::string macHex = device.GetMacHex();
    bool present = false;
    bool fresh = false;
    bool storeFailed = false;
    bool nullEntry = false;
    std::string text;
    {
        std::lock_guard<XLock> guard(lock_);
        auto it = templates_.find(productId);
        if (it != templates_.end()) {
            nullEntry = it->second.isNull();
            present = fresh = !nullEntry;
            if (present) {
                text = JsonText::Compact(it->second);
            }
        } else {
            Json::Value datapoints;
            int64_t savedAt = 0;
            storeFailed = LoadProductDatapointFromDB(productId, datapoints, savedAt) != 0;
            if (!datapoints.isNull()) {
                int64_t now = clock_();
                XLOG_DEBUG("timecur:%lld,time_save_to_db:%lld", static_cast<long long>(now),
                           static_cast<long long>(savedAt));
                present = true;
                fresh = !ProductTemplate::IsStale(now, savedAt);
                text = JsonText::Compact(datapoints);
                templates_[productId] = std::move(datapoints);
            }
        }
    }
    if (present) {
        PublishTemplate(productId, text, macHex);
    }
    if (!force && !storeFailed && !nullEntry) {
        return 0;
    }
    int downTemplate = 1;
    Property::GetInstance()->GetProperty(PropertyKey::kDownTemplate, downTemplate, 1);
    if (downTemplate == 0 || (present && fresh)) {
        return 0;
    }
    const std::string deviceKey = device.GetDeviceKey();
    XLOG_INFO("QueryDeviceProductDatapoints httpdevicelogin mac:%s,key:%s", macHex.c_str(),
              XLog::MaskSecret(deviceKey).c_str());
    if (deviceKey.empty()) {
        return 0;
    }
    CancelInFlight(queryId);
    _tagProductRequest request;
    request.productId = productId;
    request.macHex = macHex;
    request.deviceId = device.GetDeviceID();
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
    if (deviceKey.empty()) {
        XLOG_ERROR("CheckDeviceFirmware no device key!mac:%s,msgid:%d ", macHex.c_str(), msgId);
        return ZARNI_ERR_REFUSED;
    }
    XLOG_INFO("CheckDeviceFirmware mac:%s,msgid:%d", macHex.c_str(), msgId);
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
    request.desc = TextMember(report, "desc");
    request.startDate = TextMember(report, "start_date");
    request.endDate = TextMember(report, "end_date");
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
        token = platformToken_;
    }
    if (token.empty()) {
        XLOG_ERROR("UpdateDeviceCloudName no platform token!mac:%s", macHex.c_str());
        return ZARNI_ERR_REFUSED;
    }
    XLOG_INFO("Update device name to cloud now...mac:%s", macHex.c_str());
    device.SetDeviceNameUpdateing(true);
    _tagProductRequest request;
    request.productId = device.GetProductID();
    request.macHex = macHex;
    request.deviceId = device.GetDeviceID();
    request.step = REQUEST_STEP_UPDATE_NAME;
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
    CancelInFlight(taskId);
    Json::Value body;
    body["cid"] = cid;
    body["crypto_ckey"] = ZarniCore_Utils::md5_hex_32(cid + certificateKey);
    body["product_id"] = productId;
    body["mac"] = mac;
    XLOG_DEBUG("Http post body: %s", HttpBodyMask::ForLog(body).c_str());
    _tagProductRequest request;
    request.productId = productId;
    request.macHex = mac;
    request.step = REQUEST_STEP_SCENE_TOKEN;
    taskId = StartRequest(HTTP_METHOD_POST, "/v2/mqtt/certificate-auth", "", &body, request);
    return 0;
}

int ZarniProductManager::HTTPRefreshSEPToken(const std::string& refreshToken, uint16_t& taskId)
{
    if (refreshToken.empty()) {
        XLOG_ERROR("HTTPRefreshSEPToken needs a refresh token");
        return ZARNI_ERR_BAD_ARGUMENT;
    }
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
    std::string host;
    Property::GetInstance()->GetProperty(PropertyKey::kApiHost, host, CoreDatabase::kOfficialApiHost);
    return host;
}

std::string ZarniProductManager::TemplatePath(const std::string& productId)
{
    return "/v2/product/" + AsyncHttpPool::UrlEscape(productId) + "/datapoints";
}

uint16_t ZarniProductManager::StartRequest(int method, const std::string& path, const std::string& token,
                                           const Json::Value* body, _tagProductRequest request)
{
    std::vector<_tagHttpHeader> headers = {{"Content-Type", "application/json"}, {"charsets", "utf-8"}};
    if (!token.empty()) {
        headers.push_back({"Access-Token", token});
    }
    const std::string url = ApiHost() + path;
    const std::string text = body ? JsonText::Compact(*body) : std::string();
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
    pendingRequests_[taskId] = std::move(request);
    return taskId;
}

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
    _tagProductRequest next = request;
    next.step = REQUEST_STEP_TEMPLATE;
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
    return StartRequest(HTTP_METHOD_PUT, path, platformToken, &body, request);
}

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
        request = std::move(it->second);
        pendingRequests_.erase(it);
    }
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
        return;
    }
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
    if (url.size() < path.size() || url.compare(url.size() - path.size(), path.size(), path) != 0) {
        XLOG_ERROR("not find pid:%s", request.productId.c_str());
        return;
    }
    Json::Value datapoints;
    if (!ProductTemplate::Parse(body, datapoints)) {
        XLOG_ERROR("GET_DATAPOINT Error:%s", HttpBodyMask::ForLog(body).c_str());
        return;
    }
    SetProductDatapointByPID(request.productId, datapoints);
    PublishTemplate(request.productId, JsonText::Compact(datapoints), request.macHex);
}

void ZarniProductManager::OnFirmwareLogin(const _tagProductRequest& request, bool ok, const std::string& body)
{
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
    if (request.selfReport) {
        IProductGatewayCallback* callback;
        {
            std::lock_guard<XLock> guard(lock_);
            callback = gatewayCallback_;
        }
        if (callback) {
            callback->SetReportVersionUpgrade(false, request.lastVersion, request.currentVersion);
        }
        CoreDatabase* core = CoreDatabase::GetInstanceOnly();
        if (core) {
            core->SetGatewayProperty(PropertyKey::kSoftwareVersion, request.currentVersion);
        }
    }
    PublishFirmwareEvent(ZARNI_EVENT_FIRMWARE_REPORT, request, request.startDate.c_str());
}

void ZarniProductManager::OnUpdateName(const _tagProductRequest& request, int httpStatus, const std::string& body)
{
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
    if (!ok || !JsonText::Parse(body, answer) || !answer.isObject() || !answer["access_token"].isString() ||
        !answer["refresh_token"].isString() || !answer["expire_in"].isInt()) {
        XLOG_ERROR("get SEP token fail!!! event:%d", request.step);
        PublishSceneTokenFailure();
        return;
    }
    const std::string access = answer["access_token"].asString();
    const std::string refresh = answer["refresh_token"].asString();
    const int expireIn = answer["expire_in"].asInt();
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
    const uint16_t msgId = static_cast<uint16_t>(request.msgId);
    Publish(event, request.macHex.c_str(), &msgId, text);
}

void ZarniProductManager::PublishNameEvent(const _tagProductRequest& request, bool ok)
{
    const int deviceId = request.deviceId;
    Publish(ZARNI_EVENT_DEVICE_NAME_UPDATE, request.macHex.c_str(), ok ? &deviceId : nullptr, nullptr);
}

void ZarniProductManager::PublishSceneTokenFailure()
{
    const int failed = -1;
    Publish(ZARNI_EVENT_SCENE_TOKEN, nullptr, nullptr, &failed);
}
