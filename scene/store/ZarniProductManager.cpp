/*
 * Keeps the gateway's scenes. It fetches the scene list, or a single scene, over HTTP through the
 * pool, and checks each answer with SceneJsonReader. Accepted scenes are written to the PRODUCTS
 * table, and their records are handed to the scene controller with one event per scene. Requests
 * in flight sit in pendingRequests_ under lock_, keyed by the pool's task id and capped per kind.
 * The pool's callbacks mark them started and remove them. lock_ also guards api_host_, and
 * database work goes through Guard. RecordSceneRuns appends run traces to RUNS and prunes old
 * rows, which the trace command reads.
 */
#include "ZarniProductManager.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>

#include "AsyncHttpPool.h"
#include "HttpBodyMask.h"
#include "InstanceHolder.h"
#include "JsonText.h"
#include "LinkerConfig.h"
#include "SceneEvents.h"
#include "SceneJsonReader.h"
#include "SqlStatement.h"
#include "XGatewaySceneCtrl.h"
#include "XLog.h"
#include "ZarniEventCenter.h"

namespace {

InstanceHolder<ZarniProductManager> g_instance;

enum Method { kGet, kPost };

void* StepContext(eRequestSepDataStep step)
{
    // The request kind travels as the pool's opaque context pointer, cast through intptr_t.
    // OnResponse casts it back, so the kind is known even for a task no longer in
    // pendingRequests_.
    return reinterpret_cast<void*>(static_cast<intptr_t>(step));
}

// Longer hosts are logged by their start.
constexpr size_t kMaxLoggedHost = 128;

// The scheme of a URL in lower case; empty when it has none.
std::string Scheme(const std::string& url)
{
    size_t end = url.find("://");
    std::string scheme = end == std::string::npos ? std::string() : url.substr(0, end);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

// HTTPS when no scheme is given; no closing "/".
std::string WithScheme(const std::string& api_host)
{
    std::string url = api_host.find("://") == std::string::npos ? "https://" + api_host : api_host;
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

// The text the store keeps of a scene: compact JSON and a line feed.
std::string StoredText(const Json::Value& scene)
{
    return JsonText::Compact(scene) + "\n";
}

}  // namespace

ZarniProductManager* ZarniProductManager::GetInstance()
{
    // Built once on the first call, from g_conf as it is at that moment. After that the host
    // changes only through SetApiHost and SetGatewayApiHost.
    return g_instance.Get([] {
        auto* manager = new ZarniProductManager(g_conf.DatabaseFile(), AsyncHttpPool::GetInstance(),
                                                XGatewaySceneCtrl::GetInstance());
        manager->SetApiHost(g_conf.api_host);
        return manager;
    });
}

void ZarniProductManager::FreeInstance()
{
    g_instance.Free();
}

ZarniProductManager::ZarniProductManager(const std::string& db_file, AsyncHttpPool* pool, XGatewaySceneCtrl* ctrl)
    : pool_(pool), ctrl_(ctrl)
{
    if (pool_) {
        // The pool comes from AsyncHttpPool::GetInstance, so the response cap set here is the one
        // that pool applies to every task it runs.
        pool_->SetMaxResponseBytes(kMaxSceneListBytes);
    }
    OpenDatabase(db_file);
}

ZarniProductManager::~ZarniProductManager()
{
    if (pool_) {
        // The pool is told to drop this object's tasks before the store is closed.
        pool_->RemoveTasksOf(this);
    }
    CloseDataBase();
}

int ZarniProductManager::InitDBAndTables(const std::string& db_file)
{
    XLOG_INFO("Initiate RILO db...");
    sqlite3* db = nullptr;
    std::string error;
    // Opens its own connection and closes it at the end, apart from the manager's store.
    if (BasicDatabase::OpenConnection(db_file, true, &db, error) != SQLITE_OK) {
        XLOG_ERROR("%s Can't open database: %s", "InitProductDBAndTables", error.c_str());
        return ZARNI_ERR_DB_CANNOT_OPEN;
    }
    // A failed PRODUCTS create is only logged, at info level. ZARNI_OK is returned unless the open
    // itself fails.
    if (BasicDatabase::ExecPlain(db, kCreateTable, error)) {
        XLOG_INFO("CREATE PRODUCT TABLE PRODUCTS Operation done successfully");
    } else {
        XLOG_INFO("CREATE PRODUCT TABLE PRODUCTS SQL error: %s", error.c_str());
    }
    if (!BasicDatabase::ExecPlain(db, kCreateRunsTable, error)) {
        XLOG_ERROR("CREATE TABLE RUNS SQL error: %s", error.c_str());
    }
    sqlite3_close(db);
    return ZARNI_OK;
}

void ZarniProductManager::SetApiHost(const std::string& api_host)
{
    // An empty host keeps the current host and leaves plain_http_allowed_ unchanged.
    if (api_host.empty()) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    api_host_ = WithScheme(api_host);
    // plain_http_allowed_ records whether the settings themselves chose http. SetGatewayApiHost
    // accepts an http host from the gateway only in that case.
    plain_http_allowed_ = Scheme(api_host_) == "http";
}

bool ZarniProductManager::SetGatewayApiHost(const std::string& api_host)
{
    if (api_host.empty()) {
        return true;
    }
    std::string host = WithScheme(api_host);
    std::string scheme = Scheme(host);
    std::lock_guard<std::mutex> guard(lock_);
    if (scheme == "https" || (scheme == "http" && plain_http_allowed_)) {
        api_host_ = host;
        return true;
    }
    const char* why = scheme == "http" ? "plain HTTP is not allowed by the settings (their API_HOST is not http://)"
                                       : "only HTTPS is taken";
    XLOG_ERROR("api_host \"%s\" of the gateway refused: %s; the API host stays %s",
               api_host.substr(0, kMaxLoggedHost).c_str(), why, api_host_.c_str());
    return false;
}

std::string ZarniProductManager::GetApiHost()
{
    std::lock_guard<std::mutex> guard(lock_);
    return api_host_;
}

uint16_t ZarniProductManager::Request(int method, const std::string& url, const std::string& token,
                                      eRequestSepDataStep step, const std::string& key)
{
    std::vector<_tagHttpHeader> headers = {
        {"Content-Type", "application/json"}, {"charsets", "utf-8"}, {"Access-Token", token}};
    // Registered before the request is queued, so that its answer always
    // finds it.
    std::lock_guard<std::mutex> guard(lock_);
    uint16_t task = method == kPost ? pool_->HttpPost(url, headers, "{}", this, StepContext(step))
                                    : pool_->HttpGet(url, headers, this, StepContext(step));
    // Task id 0 means the pool queued nothing, so nothing is registered and the caller gets 0.
    if (task != 0) {
        pendingRequests_[task] = {task, key, step};
    }
    return task;
}

// The caller must hold lock_. This is a linear scan, kept short by the per-kind caps.
size_t ZarniProductManager::CountLocked(eRequestSepDataStep step) const
{
    size_t count = 0;
    for (const auto& entry : pendingRequests_) {
        count += entry.second.step == step ? 1 : 0;
    }
    return count;
}

bool ZarniProductManager::SceneWaitingLocked(const std::string& scene_id) const
{
    for (const auto& entry : pendingRequests_) {
        const _tagProductRequest& request = entry.second;
        // Only a request the pool has not started counts. A running fetch may answer with the
        // scene as it was before a newer change, so a new request is allowed then.
        if (request.step == E_SEP_REQUEST_SCENE_BY_SCENE_ID && !request.started && request.key == scene_id) {
            return true;
        }
    }
    return false;
}

bool ZarniProductManager::HasRoomLocked(eRequestSepDataStep step, const std::string& key)
{
    bool list = step == E_SEP_REQUEST_SCENE_LIST;
    size_t count = CountLocked(step);
    // Once the cap for a kind is reached, the next request of that kind is refused and logged
    // once. Later ones are refused silently until OnResponse drains that kind.
    if (count < (list ? kMaxSceneListRequests : kMaxSceneRequests)) {
        return true;
    }
    // Slot 0 tracks scene-list refusals and slot 1 single-scene refusals.
    bool& dropping = dropping_[list ? 0 : 1];
    if (!dropping) {
        dropping = true;
        XLOG_WARN("%s: %zu waiting; more are dropped until these are answered (first dropped: %s)",
                  list ? "scene list requests" : "scene requests", count, key.c_str());
    }
    return false;
}

void ZarniProductManager::HTTPGetSceneList(const std::string& scope, const std::string& token, uint16_t& request_id)
{
    XLOG_INFO("Http get scene list, access_token: %s", XLog::MaskSecret(token).c_str());
    if (token.empty()) {
        XLOG_ERROR("ZarniProductManager::HTTPGetSceneList NO ACCESS TOKEN!");
        return;
    }
    {
        // Refused, the request still waiting stays, with the older token.
        std::lock_guard<std::mutex> guard(lock_);
        if (!HasRoomLocked(E_SEP_REQUEST_SCENE_LIST, scope)) {
            return;
        }
    }
    // Only the caller's previous list request, named by request_id, is cancelled, and a refused
    // call above leaves it alone. request_id ends up 0 if the new request is not queued.
    if (request_id != 0) {
        pool_->Cancel(request_id);
        request_id = 0;
    }
    std::string url = GetApiHost() + "/v2/scenes/edge_gateway/scene_list?associate_type=3";
    // scope is kept only as the request's key. OnSceneList does not read it.
    request_id = Request(kPost, url, token, E_SEP_REQUEST_SCENE_LIST, scope);
}

void ZarniProductManager::HTTPGetSceneBySceneid(const std::string& scene_id, const std::string& token)
{
    XLOG_INFO("Http get scene by scene_id: %s", scene_id.c_str());
    if (token.empty()) {
        XLOG_ERROR("ZarniProductManager::HTTPGetSceneBySceneid NO ACCESS TOKEN!");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The one waiting will fetch the scene as it is by then.
        if (SceneWaitingLocked(scene_id) || !HasRoomLocked(E_SEP_REQUEST_SCENE_BY_SCENE_ID, scene_id)) {
            return;
        }
    }
    std::string url =
        GetApiHost() + "/v2/scenes/scene/" + AsyncHttpPool::UrlEscape(scene_id) + "?associate_type=3";
    Request(kGet, url, token, E_SEP_REQUEST_SCENE_BY_SCENE_ID, scene_id);
}

void ZarniProductManager::OnExecute(uint16_t taskId, void*)
{
    XLOG_DEBUG("Http task %d executing...", taskId);
    std::lock_guard<std::mutex> guard(lock_);
    auto found = pendingRequests_.find(taskId);
    if (found != pendingRequests_.end()) {
        // started lets SceneWaitingLocked tell queued fetches from running ones.
        found->second.started = true;
    }
}

void ZarniProductManager::OnCancel(uint16_t taskId, void*, bool)
{
    XLOG_DEBUG("Http task %d cancel", taskId);
}

void ZarniProductManager::OnResponse(uint16_t taskId, const std::string&, void* context, int httpStatus,
                                     const std::string& body)
{
    // request stays default-constructed for an unregistered task. A single-scene answer then has
    // an empty key, and OnOneScene drops it.
    _tagProductRequest request;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = pendingRequests_.find(taskId);
        if (found != pendingRequests_.end()) {
            request = found->second;
            pendingRequests_.erase(found);
            // A burst of refusals ends when its kind has drained.
            if (CountLocked(request.step) == 0) {
                dropping_[request.step == E_SEP_REQUEST_SCENE_LIST ? 0 : 1] = false;
            }
        }
    }
    // The handler is chosen by the context pointer, not by request.step, because request may not
    // have been found.
    switch (static_cast<eRequestSepDataStep>(reinterpret_cast<intptr_t>(context))) {
    case E_SEP_REQUEST_SCENE_LIST:
        OnSceneList(httpStatus, body);
        break;
    case E_SEP_REQUEST_SCENE_BY_SCENE_ID:
        OnOneScene(request.key, httpStatus, body);
        break;
    default:
        XLOG_ERROR("Http task %d: unknown request", taskId);
    }
}

std::vector<ZarniProductManager::StoredScene> ZarniProductManager::ReadSceneList(const Json::Value& list)
{
    std::vector<StoredScene> scenes;
    // A bad element is dropped alone, and the rest of the list is still stored.
    for (const Json::Value& element : list) {
        StoredScene scene;
        std::string error;
        if (!SceneJsonReader::Read(element, scene.record, error)) {
            XLOG_ERROR("scene list: element dropped (%s): %s", error.c_str(), HttpBodyMask::ForLog(element).c_str());
            continue;
        }
        scene.id = scene.record.id;
        // The stored text is the element as received, compacted, and is not rebuilt from the
        // record.
        scene.text = StoredText(element);
        scenes.push_back(std::move(scene));
    }
    return scenes;
}

void ZarniProductManager::OnSceneList(int httpStatus, const std::string& body)
{
    Json::Value json;
    if (httpStatus != 200) {
        // The store and the running scenes stay: an outage of the platform
        // must not stop the home's scenes.
        XLOG_ERROR("E_SEP_REQUEST_SCENE_LIST Error:%s", HttpBodyMask::ForLog(body).c_str());
        XLOG_ERROR("scene list failed with status %d: the stored scenes stay", httpStatus);
        return;
    }
    // An answer with status 200 but no "list" array changes nothing, the same as a failed status.
    if (!JsonText::Parse(body, json) || !json.isObject() || !json["list"].isArray()) {
        XLOG_ERROR("scene list without a \"list\" array: the stored scenes stay");
        return;
    }
    const Json::Value& count = json["count"];
    XLOG_INFO("scene list size:%d count:%d", static_cast<int>(json["list"].size()),
              count.isInt() ? count.asInt() : -1);
    std::vector<StoredScene> scenes = ReadSceneList(json["list"]);
    // The store is replaced before the controller, so a failed write leaves both the database and
    // the running scenes on the old list. An empty "list" array does replace both with no scenes.
    if (!ReplaceStore(scenes)) {
        XLOG_ERROR("scene list not stored: the stored scenes stay");
        return;
    }
    std::vector<_XSceneStuction> records;
    for (StoredScene& scene : scenes) {
        // Every scene in the new list gets an event. Scenes that left the list get none.
        PublishSceneEvent(scene.id, scene.text);
        records.push_back(std::move(scene.record));
    }
    XLOG_INFO("LoadScenesFromDB");
    ctrl_->ReplaceScenes(std::move(records));
    XLOG_INFO("EnableSceneCheckProcess");
    ctrl_->EnableSceneCheckProcess();
}

void ZarniProductManager::OnOneScene(const std::string& scene_id, int httpStatus, const std::string& body)
{
    if (httpStatus != 200) {
        XLOG_ERROR("E_SEP_REQUEST_SCENE_BY_SCENE_ID Error:%s", HttpBodyMask::ForLog(body).c_str());
        return;
    }
    if (scene_id.empty()) {
        XLOG_ERROR("ZarniProductManager::OnResponse SCENE ID unknown!");
        return;
    }
    Json::Value json;
    _XSceneStuction record;
    std::string error;
    // The answer must be the requested scene. A reply for another id is dropped, not stored under
    // the requested id.
    if (!JsonText::Parse(body, json) || !SceneJsonReader::Read(json, record, error) || record.id != scene_id) {
        XLOG_ERROR("scene %s: answer is not that scene (%s); dropped", scene_id.c_str(), error.c_str());
        return;
    }
    // The event is published only after the row has been written.
    if (SetProductSceneBySID(scene_id, json) == ZARNI_OK) {
        PublishSceneEvent(scene_id, StoredText(json));
    }
}

void ZarniProductManager::PublishSceneEvent(const std::string& scene_id, const std::string& text)
{
    XLOG_INFO("PublishEvent E_EVENT_GOT_PRODUCT_SCENE_INFO scene_id: %s data: %s", scene_id.c_str(),
              text.c_str());
    std::string id = scene_id;
    std::string data = text;
    // PublishEvent receives pointers to these locals, which are valid only during the call.
    ZarniEventCenter::GetInstance()->PublishEvent(E_EVENT_GOT_PRODUCT_SCENE_INFO, &id, &data, nullptr);
}

int ZarniProductManager::SetProductSceneBySID(const std::string& scene_id, const Json::Value& scene)
{
    uint32_t written = 0;
    return SaveProductSceneToDB(scene_id, scene, written);
}

int ZarniProductManager::SaveProductSceneToDB(const std::string& scene_id, const Json::Value& scene,
                                              uint32_t& time_out)
{
    Guard guard(*this);
    if (!guard.db()) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    // The update time is whole seconds since the epoch, also handed back through time_out.
    time_out = static_cast<uint32_t>(time(nullptr));
    SqlStatement statement(guard.db(),
                           "REPLACE INTO PRODUCTS (scene_id, scene, scene_update_time) VALUES (?1, ?2, ?3)");
    statement.Bind(1, scene_id).Bind(2, StoredText(scene)).Bind(3, static_cast<int64_t>(time_out));
    if (!statement.Execute()) {
        XLOG_ERROR("%s SQL error: %s", "SaveProductSceneToDB", statement.Error().c_str());
        return ZARNI_ERR_DB_STATEMENT;
    }
    XLOG_DEBUG("%s SQL done successfully", "SaveProductSceneToDB");
    return ZARNI_OK;
}

bool ZarniProductManager::ReplaceStore(const std::vector<StoredScene>& scenes)
{
    Guard guard(*this);
    sqlite3* db = guard.db();
    std::string error;
    // BEGIN IMMEDIATE takes SQLite's write lock up front, so the delete and the inserts commit
    // together or roll back together.
    if (!db || !ExecPlain(db, "BEGIN IMMEDIATE", error)) {
        XLOG_ERROR("ReplaceStore: %s", db ? error.c_str() : "store not open");
        return false;
    }
    // The table is emptied first so that scenes missing from the new list disappear. Any failure
    // rolls back to the old rows.
    bool ok = SqlStatement(db, "DELETE FROM PRODUCTS").Execute();
    // All rows of one list get the same update time.
    int64_t now = static_cast<int64_t>(time(nullptr));
    for (size_t i = 0; ok && i < scenes.size(); ++i) {
        SqlStatement insert(db, "REPLACE INTO PRODUCTS (scene_id, scene, scene_update_time) VALUES (?1, ?2, ?3)");
        insert.Bind(1, scenes[i].id).Bind(2, scenes[i].text).Bind(3, now);
        ok = insert.Execute();
        if (!ok) {
            XLOG_ERROR("%s SQL error: %s", "SaveProductSceneToDB", insert.Error().c_str());
        }
    }
    if (ok && ExecPlain(db, "COMMIT", error)) {
        return true;
    }
    ExecPlain(db, "ROLLBACK", error);
    return false;
}

int ZarniProductManager::LoadScenesFromDB()
{
    XLOG_INFO("start");
    std::vector<_XSceneStuction> records;
    {
        Guard guard(*this);
        if (!guard.db()) {
            XLOG_ERROR("Can't load device from not opened device database.");
            return ZARNI_ERR_DB_NOT_OPEN;
        }
        // Rows that no longer parse are skipped, and the others still load. A step error ends the
        // scan, and the rows read so far still replace the controller's scenes.
        SqlStatement select(guard.db(), "SELECT scene_id, scene FROM PRODUCTS ORDER BY scene_id");
        int rc;
        while ((rc = select.Step()) == SQLITE_ROW) {
            std::string id = select.ColumnText(0);
            Json::Value json;
            _XSceneStuction record;
            std::string error;
            if (!JsonText::Parse(select.ColumnText(1), json) || !SceneJsonReader::Read(json, record, error)) {
                XLOG_ERROR("stored scene %s is no scene (%s); left out", id.c_str(), error.c_str());
                continue;
            }
            records.push_back(std::move(record));
        }
        if (rc != SQLITE_DONE) {
            XLOG_ERROR("LoadScenesFromDB SQL error: %s", select.Error().c_str());
        }
    }
    // ReplaceScenes runs after the Guard scope has closed, so the controller is never called while
    // the store is held.
    ctrl_->ReplaceScenes(std::move(records));
    return ZARNI_OK;
}

std::vector<std::string> ZarniProductManager::StoredSceneIds()
{
    std::vector<std::string> ids;
    Guard guard(*this);
    if (!guard.db()) {
        return ids;
    }
    SqlStatement select(guard.db(), "SELECT scene_id FROM PRODUCTS ORDER BY scene_id");
    while (select.Step() == SQLITE_ROW) {
        ids.push_back(select.ColumnText(0));
    }
    return ids;
}

void ZarniProductManager::RecordSceneRuns(const std::vector<_XSceneRunTrace>& runs)
{
    Guard guard(*this);
    sqlite3* db = guard.db();
    std::string error;
    // When the store is closed or busy, the runs are dropped without a log line.
    if (!db || !ExecPlain(db, "BEGIN IMMEDIATE", error)) {
        return;
    }
    bool ok = true;
    for (const _XSceneRunTrace& run : runs) {
        // Actions are stored as a compact JSON array of strings, which the trace command prints as
        // text.
        Json::Value actions(Json::arrayValue);
        for (const std::string& action : run.actions) {
            actions.append(action);
        }
        SqlStatement insert(db, "INSERT INTO RUNS (scene_id, cause, fire_time, conditions, actions) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.Bind(1, run.scene_id).Bind(2, run.cause).Bind(3, run.fire_time_ms).Bind(4, run.conditions_held ? 1 : 0);
        insert.Bind(5, JsonText::Compact(actions));
        // After the first failed insert, the short circuit skips the remaining inserts and the
        // prune, and the whole batch rolls back.
        ok = ok && insert.Execute();
    }
    // Keeps the newest kMaxRuns rows by seq. With MAX(seq) 1200 and a kMaxRuns of 1000, seq 200
    // and below are deleted, leaving at most 1000 rows.
    SqlStatement prune(db, "DELETE FROM RUNS WHERE seq <= (SELECT MAX(seq) FROM RUNS) - ?1");
    prune.Bind(1, kMaxRuns);
    ok = ok && prune.Execute();
    if (!ok || !ExecPlain(db, "COMMIT", error)) {
        XLOG_ERROR("run trace not written");
        ExecPlain(db, "ROLLBACK", error);
    }
}
