#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "AsyncHttpPool.h"
#include "BasicDatabase.h"
#include "IAsyncHttpTaskCallback.h"
#include "IProductDevice.h"
#include "IProductGatewayCallback.h"
#include "ProductRequest.h"
#include "XLock.h"
#include "ZarniResult.h"

// The product catalogue: the datapoint templates of the products, in memory
// and in product.db, fetched from the platform's HTTP API when missing or
// stale; and the gateway's client for the other device-level calls of that
// API (firmware check and report, device name, the scene engine's token).
//
// Answers arrive on the HTTP pool's thread and are announced as events of
// the event centre, published outside the lock with these arguments (texts
// are NUL-terminated and valid during the call only):
//   1 template:        product id, template JSON (compact), MAC hex
//   3 firmware check:  MAC hex, const uint16_t* message id, answer JSON or null
//   4 firmware report: MAC hex, const uint16_t* message id, start date or null
//   5 device name:     MAC hex, const int* device id (null on failure), null
//   6 scene token:     access token, refresh token, const int* "expire_in";
//                      on failure null, null and -1
class ZarniProductManager : public BasicDatabase, public IAsyncHttpTaskCallback {
public:
    using Clock = std::function<int64_t()>;

    // The product id of a refresh request, which has none.
    static constexpr const char* kRefreshProductId = "REFRESH_TOKE";
    // Products known to have no template that memory keeps (a device of one
    // then fetches it). Trigger and category bodies name any product id they
    // like, so the rest are looked up in the store each time instead.
    static constexpr size_t kMaxMissingTemplates = 256;

    // Created on first use with the process's HTTP pool; opens product.db,
    // and reopens it on a later call when it was closed.
    static ZarniProductManager* GetInstance();
    static ZarniProductManager* GetInstanceOnly();
    // Empties both maps and closes the database; the object stays.
    static void FreeInstance();

    // A manager of its own on the given pool; the clock gives seconds since
    // 1970 (the system clock when empty).
    explicit ZarniProductManager(AsyncHttpPool* pool, Clock clock = Clock());
    ~ZarniProductManager() override;

    // product.db in "db.path", or in the "db" folder of "app.path".
    int OpenProductDatabase();
    int OpenProductDatabase(const std::string& path);
    void Release();

    void SetPlatformToken(const std::string& token);
    void SetGatewayCallback(IProductGatewayCallback* callback);

    // Announces the product's template (event 1) when one is known and, when
    // it is missing or stale and a fetch is due, logs the device in to fetch
    // it. queryId is the caller's record of its login in flight. 0.
    int QueryDeviceProductDatapoints(const IProductDevice& device, uint16_t& queryId, bool force);
    // 0 with the template, or ZARNI_ERR_REFUSED when none is known.
    int GetDeviceDataPointTemplate(const std::string& productId, Json::Value& datapoints);
    // Products in memory, with a template or known to have none.
    size_t TemplateCount();
    // Saves, then keeps in memory; null or invalid templates change nothing.
    int SetProductDatapointByPID(const std::string& productId, const Json::Value& datapoints);
    // 0, -131 store not open, -132 SQL error; ZARNI_ERR_BAD_ARGUMENT for no template.
    int SaveProductDatapointToDB(const std::string& productId, const Json::Value& datapoints, int64_t& savedAt);
    // 0 (null with no row, or a row that holds no valid template), -131, -132.
    int LoadProductDatapointFromDB(const std::string& productId, Json::Value& datapoints, int64_t& savedAt);

    int CheckDeviceFirmware(const IProductDevice& device, int msgId, int type, int currentVersion, int identify);
    // report holds "msg_id", "type", "mod", "identify", "last_version",
    // "current_version", "result" and optionally "desc", "start_date",
    // "end_date"; ZARNI_ERR_BAD_ARGUMENT when it is no object.
    int ReportDeviceFirmware(const IProductDevice& device, bool selfReport, const Json::Value& report);
    int UpdateDeviceCloudName(IProductDevice& device);
    // A request of the caller still in flight (taskId) is cancelled first;
    // taskId then holds the new one. 0, or ZARNI_ERR_BAD_ARGUMENT for missing texts.
    int HTTPGetSEPAccessToken(const std::string& productId, const std::string& mac, const std::string& cid,
                              const std::string& certificateKey, uint16_t& taskId);
    int HTTPRefreshSEPToken(const std::string& refreshToken, uint16_t& taskId);

    size_t PendingCount();

    void OnExecute(uint16_t taskId, void* context) override;
    void OnCancel(uint16_t taskId, void* context, bool beforeRequest) override;
    void OnResponse(uint16_t taskId, const std::string& url, void* context, int httpStatus,
                    const std::string& body) override;

private:
    uint16_t StartRequest(int method, const std::string& path, const std::string& token, const Json::Value* body,
                          _tagProductRequest request);
    uint16_t HTTPDeviceLogin(const _tagProductRequest& request, const std::string& deviceKey);
    uint16_t HTTPGetProductDatapoints(const _tagProductRequest& request, const std::string& accessToken);
    uint16_t HTTPProductFirmwareCheck(const _tagProductRequest& request, const std::string& accessToken);
    uint16_t HTTPProductFirmwareReport(const _tagProductRequest& request, const std::string& accessToken);
    uint16_t HTTPDeviceUpdateName(const _tagProductRequest& request, const std::string& name,
                                  const std::string& platformToken);
    void CancelInFlight(uint16_t& taskId);

    void OnTemplateLogin(const _tagProductRequest& request, bool ok, const std::string& body);
    void OnTemplate(const _tagProductRequest& request, const std::string& url, bool ok, const std::string& body);
    void OnFirmwareLogin(const _tagProductRequest& request, bool ok, const std::string& body);
    void OnFirmwareCheck(const _tagProductRequest& request, bool ok, const std::string& body);
    void OnFirmwareReport(const _tagProductRequest& request, bool ok, const std::string& body);
    void OnUpdateName(const _tagProductRequest& request, int httpStatus, const std::string& body);
    void OnSceneToken(const _tagProductRequest& request, bool ok, const std::string& body);

    static std::string TemplatePath(const std::string& productId);
    static std::string ApiHost();
    // The "access_token" of an answer; empty when missing or unusable.
    static std::string AccessTokenOf(const std::string& body);
    static void PublishTemplate(const std::string& productId, const std::string& text, const std::string& macHex);
    static void PublishFirmwareEvent(int event, const _tagProductRequest& request, const char* text);
    static void PublishNameEvent(const _tagProductRequest& request, bool ok);
    static void PublishSceneTokenFailure();

    AsyncHttpPool* pool_;
    Clock clock_;
    XLock lock_;
    std::map<uint16_t, _tagProductRequest> pendingRequests_;
    std::map<std::string, Json::Value> templates_;
    // The null entries of templates_.
    size_t missing_ = 0;
    std::string platformToken_;
    IProductGatewayCallback* gatewayCallback_ = nullptr;
};
