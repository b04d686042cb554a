#pragma once

#include <vector>

#include "SceneRecords.h"

// Where the scene controller hands the runs it made, after the scenes'
// datapoint sets went out and never while it holds its lock: the run trace
// of the scene store.
class ISceneRunRecorder {
public:
    virtual void RecordSceneRuns(const std::vector<_XSceneRunTrace>& runs) = 0;

protected:
    virtual ~ISceneRunRecorder() = default;
};
