/*
 * Keeps the product catalogue as a process-wide object. It sets up the shared instance and wires
 * it to the HTTP pool. It stores and loads datapoint templates in product.db through prepared
 * statements. It also keeps a memory map of templates per product. Null entries in that map record
 * products with no template, and missing_ counts them so memory stays bounded. The map, the
 * pending requests, the token and the callback share lock_. The store is reached through the Guard
 * of BasicDatabase.
 */
#include "ZarniProductManager.h"

#include <memory>
#include <mutex>

#include "DatabaseSchema.h"
#include "JsonText.h"
#include "ProductTemplate.h"
#include "SqlStatement.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"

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
    // A function-local static is destroyed in reverse order of construction. Because its
    // constructor touches the pool holder first, the holder outlives the manager at exit.
    static Singleton singleton;
    return singleton;
}

} // namespace

ZarniProductManager* ZarniProductManager::GetInstance()
{
    Singleton& singleton = TheSingleton();
    std::lock_guard<std::mutex> guard(singleton.mutex);
    // Created only once. After FreeInstance closes the database, the next GetInstance reopens it
    // on the same object.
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
    // Only releases. The object and its pool registration stay, so pointers handed out earlier
    // remain usable.
    if (singleton.manager) {
        singleton.manager->Release();
    }
}

ZarniProductManager::ZarniProductManager(AsyncHttpPool* pool, Clock clock) : pool_(pool), clock_(std::move(clock))
{
    // Tests inject a clock. Without one, the save time comes from the system clock in seconds
    // since 1970.
    if (!clock_) {
        clock_ = [] { return ZarniCore_Utils::GetSecondsFrom1970(); };
    }
}

ZarniProductManager::~ZarniProductManager()
{
    // The pool's tasks for this object are taken out before the object goes.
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
        // Answers that arrive later find no pending entry, so OnResponse drops them.
        pendingRequests_.clear();
        templates_.clear();
        // templates_ is now empty, so no null entries remain to count.
        missing_ = 0;
    }
    CloseDataBase();
}

void ZarniProductManager::SetPlatformToken(const std::string& token)
{
    // Only a masked form of the token reaches the log.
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
    // Refused before the store is touched. A null or error answer can therefore never overwrite a
    // stored template.
    if (!ProductTemplate::IsValid(datapoints)) {
        XLOG_ERROR("%s refused: not a template of %s", "SaveProductDatapointToDB", productId.c_str());
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // This time goes into the row and out through savedAt. It is what IsStale later compares
    // against.
    int64_t now = clock_();
    SqlStatement replace(guard.db(), "REPLACE INTO PRODUCTS (product_id, datapoints, datapoints_update_time) "
                                     "VALUES (?1, ?2, ?3);");
    replace.Bind(1, productId).Bind(2, JsonText::Compact(datapoints)).Bind(3, now);
    if (!replace.Execute()) {
        XLOG_ERROR("%s SQL error: %s", "SaveProductDatapointToDB", replace.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("%s SQL done successfully", "SaveProductDatapointToDB");
    // savedAt is set only when the statement succeeded; on any error it keeps the caller's value.
    savedAt = now;
    return 0;
}

int ZarniProductManager::LoadProductDatapointFromDB(const std::string& productId, Json::Value& datapoints,
                                                    int64_t& savedAt)
{
    // Outputs are reset first, so every early return leaves null and 0.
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
    // No row for the product is not an error: the result is 0 with a null template.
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
    // A row whose text fails parsing leaves datapoints null (Parse resets it) and savedAt at 0, so
    // it reads as missing.
    if (!ProductTemplate::Parse(text, datapoints)) {
        XLOG_WARN("LoadProductDatapointFromDB %s holds no valid template", productId.c_str());
        return 0;
    }
    // Column 1 is read only once the template is known valid.
    savedAt = select.ColumnInt64(1);
    return 0;
}

int ZarniProductManager::SetProductDatapointByPID(const std::string& productId, const Json::Value& datapoints)
{
    // Checked here as well, so an invalid template changes neither the store nor memory.
    if (!ProductTemplate::IsValid(datapoints)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int64_t savedAt = 0;
    int rc = SaveProductDatapointToDB(productId, datapoints, savedAt);
    // The memory entry is updated even when saving failed; the store's error code is still
    // returned.
    std::lock_guard<XLock> guard(lock_);
    auto it = templates_.find(productId);
    if (it == templates_.end()) {
        templates_.emplace(productId, datapoints);
        return rc;
    }
    // Replacing a known-missing (null) entry with a real template lowers the missing count.
    // IsValid guarantees the new value is not null.
    missing_ -= it->second.isNull() ? 1 : 0;
    it->second = datapoints;
    return rc;
}

size_t ZarniProductManager::TemplateCount()
{
    std::lock_guard<XLock> guard(lock_);
    return templates_.size();
}

int ZarniProductManager::GetDeviceDataPointTemplate(const std::string& productId, Json::Value& datapoints)
{
    std::lock_guard<XLock> guard(lock_);
    auto it = templates_.find(productId);
    // On a memory miss, the store is consulted while lock_ is held.
    if (it == templates_.end()) {
        int64_t savedAt = 0;
        LoadProductDatapointFromDB(productId, datapoints, savedAt);
        // Example: with missing_ at 256 and no row for the product, ZARNI_ERR_REFUSED is returned
        // and nothing is cached. Later calls then go to the store each time.
        if (datapoints.isNull() && missing_ >= kMaxMissingTemplates) {
            return ZARNI_ERR_REFUSED;
        }
        // A null result is cached as a known-missing product, and the count rises by one.
        missing_ += datapoints.isNull() ? 1 : 0;
        it = templates_.emplace(productId, datapoints).first;
    }
    datapoints = it->second;
    // A cached null entry is also refused, but datapoints then holds null.
    return datapoints.isNull() ? ZARNI_ERR_REFUSED : 0;
}
