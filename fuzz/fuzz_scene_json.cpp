// Feeds untrusted scene JSON, as the platform answers it and the scene store
// gives it back, to the scene controller: a scene it takes must be there
// under its id, survive a schedule rebuild, and run on request and on a
// device report without throwing; one it refuses must change nothing.
// fuzz-sources: scene/model/SceneJsonReader.cpp scene/model/SceneEvaluator.cpp scene/model/XGatewaySceneCtrl.cpp
// fuzz-sources: scene/cron/CronParser.cpp scene/cron/horo.cpp
// fuzz-sources: ThreadClient.cpp XLock.cpp XLog.cpp XLogFile.cpp JsonText.cpp
// fuzz-libs: -I/usr/include/jsoncpp -ljsoncpp

#include <cstdint>
#include <cstdlib>
#include <string>

#include "JsonText.h"
#include "QuietLog.h"
#include "XGatewaySceneCtrl.h"

namespace {

class CountingSink : public ISceneActionSink {
public:
    void sendSEPDeviceThingSet(const _XActionsListStuction&) override { ++sent; }
    size_t sent = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        QuietLog::Install();
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        return true;
    }();
    (void)ready;
    Json::Value json;
    if (!JsonText::Parse(std::string(reinterpret_cast<const char*>(data), size), json)) {
        return 0;
    }
    XGatewaySceneCtrl ctrl;
    CountingSink sink;
    ctrl.SetActionSink(&sink);
    bool taken = ctrl.ReadFromJson(json);
    if (!taken) {
        if (ctrl.SceneCount() != 0) {
            abort();
        }
        return 0;
    }
    std::string id = json["id"].asString();
    _XSceneStuction scene;
    if (!ctrl.GetScene(id, scene)) {
        abort();
    }
    ctrl.SetGatewayOnline(false);
    ctrl.ExecuteSceneActionBySceneID(id);
    for (const _XTriggersStuction& trigger : scene.triggers) {
        _XDeviceThingStatus report;
        report.thing_id = trigger.thing_id;
        report.product_id = trigger.product_id;
        for (const _XConditionStuction& test : trigger.extra_conditions) {
            report.attributes[test.field] = test.compare_value;
        }
        ctrl.ThingStatusUpdate(report);
    }
    ctrl.ReplaceScenes({scene});
    ctrl.CronProcessAt(1767225600);
    return 0;
}
