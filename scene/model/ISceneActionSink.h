#pragma once

#include "SceneRecords.h"

// Where the scene controller sends the device attribute sets of the scenes
// it runs: the gateway link. Called on the thread that ran the scene, never
// while the controller holds its lock.
class ISceneActionSink {
public:
    virtual void sendSEPDeviceThingSet(const _XActionsListStuction& action) = 0;

protected:
    virtual ~ISceneActionSink() = default;
};
