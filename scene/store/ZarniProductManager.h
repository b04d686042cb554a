#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BasicDatabase.h"
#include "IAsyncHttpTaskCallback.h"
#include "ISceneRunRecorder.h"
#include "SceneRecords.h"

class AsyncHttpPool;
class XGatewaySceneCtrl;

enum eRequestSepDataStep {
    E_SEP_REQUEST_SCENE_LIST = 2,
    E_SEP_REQUEST_SCENE_BY_SCENE_ID = 3,
};

// One request in flight.
struct _tagProductRequest {
    uint16_t taskId = 0;
    std::string key;
    eRequestSepDataStep step = E_SEP_REQUEST_SCENE_LIST;
    // The pool has begun it.
    bool started = false;
};

// The scene store: fetches the hub's scenes from the platform (the whole
// list, or one scene by id) and keeps them in "rilo.db", table PRODUCTS, so
// that they run after a restart without the platform.
//
// A good scene list replaces the store and the scene controller's set whole:
// one transaction, then one swap. A failed one (a status other than 200, no
// answer, cancelled, or no "list" array) keeps both as they are. Scenes that
// do not read as scenes are dropped, from the platform and from the store.
//
// It also keeps the run trace of the scene controller (table RUNS), written
// on the thread that ran the scenes once their datapoint sets went out.
//
// Threading: requests start on the link's threads, answers come on the HTTP
// pool's worker, one at a time. lock_ guards the requests in flight and the
// API host; the database connection has its own lock (BasicDatabase). No
// lock of this class is held while it calls the scene controller or
// publishes an event.
class ZarniProductManager : public BasicDatabase, public IAsyncHttpTaskCallback, public ISceneRunRecorder {
public:
    static constexpr const char* kCreateTable =
        "create TABLE PRODUCTS(scene_id TEXT PRIMARY KEY NOT NULL,scene NTEXT,scene_update_time INTEGER)";
    static constexpr const char* kScopeAll = "ALL";
    // The run trace: the latest runs of scenes, the oldest dropped beyond
    // kMaxRuns.
    static constexpr const char* kCreateRunsTable =
        "CREATE TABLE IF NOT EXISTS RUNS(seq INTEGER PRIMARY KEY AUTOINCREMENT,scene_id TEXT NOT NULL,"
        "cause TEXT,fire_time INTEGER,conditions INTEGER,actions TEXT)";
    static constexpr int kMaxRuns = 1000;
    // Requests waiting in the HTTP pool or running, by kind. Scene updates,
    // which any local broker client can send, queue one request per scene:
    // one whole update's worth waits, more are dropped until those are
    // answered (one log line for each such burst); a scene already waiting
    // is not asked for twice. Each scene list request cancels the one still
    // waiting, which keeps its place until the pool reports it, so a few
    // are allowed.
    static constexpr size_t kMaxSceneRequests = 64;
    static constexpr size_t kMaxSceneListRequests = 4;
    // The largest answer taken, for the pool's only user here. The list of
    // a large home, 2,000 scenes in the platform's form, is about 1.4 MB;
    // this leaves room for scenes with more triggers, conditions and
    // actions. A larger list fails whole (logged, nothing changed).
    static constexpr size_t kMaxSceneListBytes = 4 * 1024 * 1024;

    static ZarniProductManager* GetInstance();
    static void FreeInstance();

    // Tests make their own, on a file, pool and controller of theirs.
    ZarniProductManager(const std::string& db_file, AsyncHttpPool* pool, XGatewaySceneCtrl* ctrl);
    ~ZarniProductManager() override;

    // Creates the table in the file when it is missing; 0 or -133.
    static int InitDBAndTables(const std::string& db_file);

    // The API host of the settings. Its scheme is also the one rule for
    // plain HTTP: allowed when the settings' own host is "http://", else
    // only HTTPS. A host without a scheme is HTTPS.
    void SetApiHost(const std::string& api_host);
    // The API host the gateway hands over: taken when its scheme is HTTPS,
    // or plain HTTP where the settings allow it; otherwise refused with a
    // log line and the current host stays. False when refused.
    bool SetGatewayApiHost(const std::string& api_host);
    std::string GetApiHost();

    void HTTPGetSceneList(const std::string& scope, const std::string& token, uint16_t& request_id);
    void HTTPGetSceneBySceneid(const std::string& scene_id, const std::string& token);

    int SetProductSceneBySID(const std::string& scene_id, const Json::Value& scene);
    // 0, -131 not open, -132 statement failed.
    int SaveProductSceneToDB(const std::string& scene_id, const Json::Value& scene, uint32_t& time_out);
    // Loads the stored scenes into the controller's set; 0 or -131.
    int LoadScenesFromDB();
    // The stored scene ids, in id order.
    std::vector<std::string> StoredSceneIds();

    // Writes the runs in one transaction and drops the oldest beyond kMaxRuns.
    void RecordSceneRuns(const std::vector<_XSceneRunTrace>& runs) override;

    void OnExecute(uint16_t taskId, void* context) override;
    void OnCancel(uint16_t taskId, void* context, bool beforeRequest) override;
    void OnResponse(uint16_t taskId, const std::string& url, void* context, int httpStatus,
                    const std::string& body) override;

private:
    struct StoredScene {
        std::string id;
        std::string text;
        _XSceneStuction record;
    };

    void OnSceneList(int httpStatus, const std::string& body);
    void OnOneScene(const std::string& scene_id, int httpStatus, const std::string& body);
    // Reads every element of the list; elements that are no scene are
    // logged and left out.
    static std::vector<StoredScene> ReadSceneList(const Json::Value& list);
    // Replaces all rows in one transaction; false (and nothing changed) when
    // any statement fails.
    bool ReplaceStore(const std::vector<StoredScene>& scenes);
    void PublishSceneEvent(const std::string& scene_id, const std::string& text);
    uint16_t Request(int method, const std::string& url, const std::string& token, eRequestSepDataStep step,
                     const std::string& key);
    // Whether a request of this kind may be queued now; the first refusal
    // of a burst is logged.
    bool HasRoomLocked(eRequestSepDataStep step, const std::string& key);
    size_t CountLocked(eRequestSepDataStep step) const;
    // A request for this scene that the pool has not begun yet.
    bool SceneWaitingLocked(const std::string& scene_id) const;

    AsyncHttpPool* pool_;
    XGatewaySceneCtrl* ctrl_;
    std::mutex lock_;
    std::map<uint16_t, _tagProductRequest> pendingRequests_;
    // Requests of the kind (list, one scene) were refused since it last had
    // none waiting.
    bool dropping_[2] = {false, false};
    std::string api_host_;
    bool plain_http_allowed_ = false;
};
