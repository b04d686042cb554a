#pragma once

#include <cstdio>
#include <string>

// "rilo --trace [SCENE]": the latest runs of scenes from the run trace of
// rilo.db (of one scene when named), oldest first: fire time with its UTC
// offset, cause, scene, whether the conditions held, and the actions.
// Reads the file without taking the single-instance lock.
//
// Runs on the main thread only.
class RiloTraceCommand {
public:
    static constexpr int kShown = 50;

    // 0, or 2 when the trace cannot be read.
    static int Run(const std::string& scene_id, const std::string& db_file, FILE* out);
};
